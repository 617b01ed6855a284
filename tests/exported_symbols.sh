#!/usr/bin/env sh
# Every operation, entry point and the one global must be exported under its
# own unmangled name, `delete` included (hosts look them up by name).
# Usage: exported_symbols.sh path/to/libinhompp.so (or inhompp.so)
set -u
lib=$1
names="distance min max lm palloc insert init empty_nearest delete nearest_print summe_log
edge transinv_edgecorrection_rectangle transinv_edgecorrection_spruce
ripley_edgecorrection k1 k2 transinv_edgecorrection transinv_edgecorrection_whale
transinv_edgecorrection_weed neighbours2 neighbours2_cross kernel uniform epker
edge_zero_correction dist2 innerkernel gthomas glgcp geodistc
Ktrans Ktrans_cross dKtrans_dbeta gtrans gtrans_cross kernelestimate Vn22 Ginner
Ginner2 corr Kpoly Kpoly_cross Kmask Kmask_cross overlap_poly overlap_mask
bdist_poly bdist_mask"
defined=$(nm -D --defined-only "$lib")
missing=0
for name in $names; do
  if ! printf '%s\n' "$defined" | grep -Eq " T $name\$"; then
    echo "function not exported: $name"
    missing=$((missing + 1))
  fi
done
if ! printf '%s\n' "$defined" | grep -Eq " [BD] max_no_point\$"; then
  echo "global not exported: max_no_point"
  missing=$((missing + 1))
fi
[ "$missing" -eq 0 ] && echo "all exported names present"
[ "$missing" -eq 0 ]
