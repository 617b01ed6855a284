/*
 * The settings of the fast path that tests and benchmarks change: how much
 * memory a K pass and a block of pair-correlation centres may take, the
 * segments of the K fold and of its streamed form, and whether the AVX
 * loops run.  The defaults are the production settings; a different value
 * changes how the work is cut, never a result.
 *
 * A call reads the settings once, on the host's thread, before any worker
 * starts (current_tuning()), and hands that copy to its workers, so a
 * setter never races with a running call.  Set them between calls only.
 */
#ifndef INHOMPP_TUNING_H
#define INHOMPP_TUNING_H

#include <cstddef>

namespace inhompp {
namespace fast {

struct Tuning {
    /* Most doubles that the per-centre bin sums of one K pass may take
     * (512 MB); beyond it the 100 bins are streamed, and the streamed cells
     * keep at most this many terms (and record an eighth as many). */
    std::size_t bin_sum_budget = std::size_t{1} << 26;
    /* Most candidates per block of centres in the pair-correlation sums. */
    std::size_t pcf_block_candidates = std::size_t{1} << 23;
    /* Entries of a worker's first chunk of filed pairs (0: 1 MB of them). */
    std::size_t pcf_first_chunk = 0;
    /* Centres per segment of the K fold's vector pass. */
    std::size_t fold_segment = 2048;
    /* Centres per segment of the streamed K fold, used when the bin sums of
     * all centres exceed the bin-sum budget (0: segment_for()). */
    std::size_t stream_segment = 0;
    /* One centre in how many whose sums estimate the streamed cells (0:
     * chosen from the segment, sample_step()). */
    std::size_t stream_sample = 0;
    /* Whether the AVX loops may run (where the machine has AVX). */
    bool vector_instructions = true;
    /* Whether those with eight lanes may run where the machine has AVX-512F
     * (else their four-lane forms, which give the same doubles). */
    bool wide_vectors = true;
    /* Whether the window routines' uncorrected and border sums take the
     * pair loops of the K sums (else the window routines' own pair loop,
     * which gives the same doubles). */
    bool window_fast_pairs = true;

    /* Centres per segment of the streamed K fold for `centres` centres:
     * stream_segment where set, else the smallest power of two of at least
     * 4096 that makes at most 256 segments, so that the cells a worker files
     * in (a few doubles per cell, the centres' segments in no order) stay
     * in its cache at every size. */
    std::size_t segment_for(std::size_t centres) const;
    /* One centre in how many estimates the streamed cells of `segment`
     * centres: stream_sample where set, else as many as leave 256 centres
     * of a segment in the sample, at most 16 (1, every centre, for short
     * segments); for segments of more than 16384 centres as many as leave
     * 1024, at most 64.  At 10^7 points (segments of 65536) one in 16 cost
     * a tenth of the call more than one in 64, whose estimates keep about
     * 100 MB more of the cells' terms; one in 256 (256 a segment) kept
     * 300 MB more and was slower again, its cells' terms filed one by one
     * more often. */
    std::size_t sample_step(std::size_t segment) const;
    /* Whether the AVX loops, and those that need AVX2, run. */
    bool avx() const;
    bool avx2() const;
};

/* The settings for a call that starts now.  Host thread only. */
Tuning current_tuning();

/* The setters, for tests of the multi-pass, multi-block and multi-segment
 * paths; 0 (or true) restores the default. */
void set_bin_sum_budget(std::size_t doubles);
/* Most candidates per block of centres, and the entries of a worker's first
 * chunk of filed pairs, so that tests make many blocks and chunks from few
 * points. */
void set_pcf_blocks(std::size_t candidates, std::size_t chunk_entries);
void set_fold_segment(std::size_t centres);
/* Centres per segment of the streamed K fold, so that tests make many
 * segments (and segments that end inside a group of centres) from few
 * points. */
void set_stream_segment(std::size_t centres);
/* One centre in how many whose sums estimate the streamed cells (0: chosen
 * from the segment), so that tests plan from sampled estimates too. */
void set_stream_sample(std::size_t step);
/* Turns the AVX loops off (false) or back on where the machine has AVX, so
 * that tests run the plain loops of the same sums too. */
void set_vector_instructions(bool on);
/* Turns the eight-lane loops off (false: their four-lane forms) or back on
 * where the machine has AVX-512F, so that tests run both. */
void set_wide_vectors(bool on);
/* Turns the K sums' pair loops for the window routines' uncorrected and
 * border sums off (false: their own pair loop) or back on, so that tests
 * compare the two. */
void set_window_fast_pairs(bool on);

}  // namespace fast
}  // namespace inhompp

#endif
