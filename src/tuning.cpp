/*
 * The fast path's settings (tuning.h): one object, written by the setters
 * and copied by each call before its workers start.
 */
#include "tuning.h"

#include <algorithm>

namespace inhompp {
namespace fast {

namespace {
Tuning settings;
}  // namespace

bool Tuning::avx() const {
#if defined(__x86_64__) && defined(__GNUC__)
    // The flag is combined with a check of the running CPU, so turning it on cannot enable AVX on
    // a machine that lacks it.
    return vector_instructions && __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

bool Tuning::avx2() const {
#if defined(__x86_64__) && defined(__GNUC__)
    // Goes through avx(), so clearing vector_instructions turns off both levels.
    return avx() && __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

std::size_t Tuning::segment_for(std::size_t centres) const {
    if (stream_segment > 0) return stream_segment;
    // Doubles until 256 segments cover the centres: 10^7 centres give 65536, since 32768 * 256 =
    // 8388608 falls short. The 2^40 bound keeps segment * 256 from wrapping.
    std::size_t segment = 4096;
    while (segment < (std::size_t{1} << 40) && segment * 256 < centres) segment *= 2;
    return segment;
}

std::size_t Tuning::sample_step(std::size_t segment) const {
    if (stream_sample > 0) return stream_sample;
    std::size_t step = segment / 256;
    // A segment of 8192 gives 32, cut back to 16; 65536 gives 256, cut to 64.
    if (step > 16) step = std::max<std::size_t>(16, std::min<std::size_t>(64, segment / 1024));
    // Segments under 256 centres divide to 0, which becomes 1.
    return step < 1 ? 1 : step;
}

Tuning current_tuning() { return settings; }

void set_bin_sum_budget(std::size_t doubles) {
    // A fresh Tuning supplies the default, so its value is written only in the struct.
    settings.bin_sum_budget = doubles > 0 ? doubles : Tuning{}.bin_sum_budget;
}

void set_pcf_blocks(std::size_t candidates, std::size_t chunk_entries) {
    settings.pcf_block_candidates = candidates > 0 ? candidates : Tuning{}.pcf_block_candidates;
    settings.pcf_first_chunk = chunk_entries;
}

void set_fold_segment(std::size_t centres) {
    settings.fold_segment = centres == 0 ? Tuning{}.fold_segment : centres;
}

// Zero is stored unchanged because segment_for() reads it as unset.
void set_stream_segment(std::size_t centres) { settings.stream_segment = centres; }

void set_stream_sample(std::size_t step) { settings.stream_sample = step; }

void set_vector_instructions(bool on) { settings.vector_instructions = on; }

void set_wide_vectors(bool on) { settings.wide_vectors = on; }

void set_window_fast_pairs(bool on) { settings.window_fast_pairs = on; }

}  // namespace fast
}  // namespace inhompp
