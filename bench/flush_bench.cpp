// The disk path: flush_capture_ring draining a full ring into a real file,
// next to plain write()s of the same bytes from the same ring storage into
// the same folder, starting at the same file offset (after the 44-byte
// header). Between the single write and the flush, a ladder adds the
// flush's parts one at a time: the 32 KiB pieces, a yield after each, the
// cut at ring_end, the header refresh. All terms take turns in paired
// batches; each file is created before its term's call, untimed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/paired.h"
#include "capture/capture_io.h"
#include "capture/wave_header.h"

namespace {

const uint32_t k_full_bytes = CAPTURE_RING_BYTES - RING_GAP_BYTES;
const uint32_t k_batches = 41;

struct WriteTerm {
  std::string path;
  const uint8_t* src;  // ring-sized storage the bytes come from
  uint32_t header;     // bytes written before the timed part (0 or 44)
  uint32_t piece;      // largest write; 0: one write
  bool yield;          // sched_yield after each piece, as the flush's Sleep(0)
  bool wrap;           // cut where the ring's end falls, as the flush does
  bool refresh;        // rewrite the header and seek back to the end afterwards
  int fd;
  uint32_t start;  // where in the ring this call's bytes begin
  bool short_write;
};

// Each call starts a fresh file; the start in the ring moves on as in
// bm_flush_ring, so that most calls wrap.
void write_prepare(void* c) {
  WriteTerm* t = (WriteTerm*)c;
  if (t->fd >= 0) close(t->fd);
  t->fd = open(t->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (t->fd < 0 || (t->header && write(t->fd, t->src, t->header) != (ssize_t)t->header))
    t->short_write = true;
  t->start = (t->start + 3 * FLUSH_CHUNK_BYTES + 4096) % CAPTURE_RING_BYTES;
}

void write_run(void* c) {
  WriteTerm* t = (WriteTerm*)c;
  uint32_t step = t->piece ? t->piece : k_full_bytes;
  uint32_t at = t->wrap ? t->start : 0;
  for (uint32_t left = k_full_bytes; left > 0;) {
    uint32_t k = left < step ? left : step;
    if (t->wrap && k > CAPTURE_RING_BYTES - at) k = CAPTURE_RING_BYTES - at;
    t->short_write |= write(t->fd, t->src + at, k) != (ssize_t)k;
    if (t->yield) sched_yield();
    at = (at + k) % CAPTURE_RING_BYTES;
    left -= k;
  }
  if (t->refresh) {
    t->short_write |= pwrite(t->fd, t->src, WAVE_HEADER_BYTES, 0) != WAVE_HEADER_BYTES;
    lseek(t->fd, 0, SEEK_END);
  }
}

struct RingTerm {
  std::string path;
  CaptureDriver* d;
  uint32_t start;
  bool failed;
};

void ring_prepare(void* c) {
  RingTerm* t = (RingTerm*)c;
  CaptureDriver* d = t->d;
  if (d->file != INVALID_HANDLE_VALUE) {
    CloseHandle(d->file);
    t->failed |= d->data_bytes != k_full_bytes;
  }
  d->file = CreateFileA(t->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (d->file == INVALID_HANDLE_VALUE || !write_wave_header(d)) t->failed = true;
  d->data_bytes = 0;
  t->start = (t->start + 3 * FLUSH_CHUNK_BYTES + 4096) % CAPTURE_RING_BYTES;
  d->read_pos = d->ring_base + t->start;
  d->write_pos = ring_advance(d, d->read_pos, k_full_bytes);
}

void ring_run(void* c) { flush_capture_ring(((RingTerm*)c)->d); }

void bm_flush(benchmark::State& state) {
  CaptureDriver* d = bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO, nullptr, 0);
  // The same bytes 32 bytes past a page, where the stand-in allocator used
  // to place the ring before large blocks started on a page.
  uint8_t* off_page_area = (uint8_t*)aligned_alloc(4096, CAPTURE_RING_BYTES + 4096);
  memcpy(off_page_area + 32, d->ring_base, CAPTURE_RING_BYTES);
  struct Step {
    const char* name;
    uint32_t header, piece;
    bool yield, wrap, refresh, off_page;
    bool rung;  // a step of the ladder: also compared with the term before it
  };
  const Step steps[] = {
      {"write_after_header", WAVE_HEADER_BYTES, 0, false, false, false, false, false},
      {"write_offset0", 0, 0, false, false, false, false, false},
      {"pieces_offset0", 0, FLUSH_CHUNK_BYTES, false, false, false, false, false},
      {"pieces_off_page", WAVE_HEADER_BYTES, FLUSH_CHUNK_BYTES, false, false, false, true, false},
      {"pieces", WAVE_HEADER_BYTES, FLUSH_CHUNK_BYTES, false, false, false, false, false},
      {"pieces_yield", WAVE_HEADER_BYTES, FLUSH_CHUNK_BYTES, true, false, false, false, true},
      {"pieces_yield_wrap", WAVE_HEADER_BYTES, FLUSH_CHUNK_BYTES, true, true, false, false, true},
      {"pieces_yield_wrap_refresh", WAVE_HEADER_BYTES, FLUSH_CHUNK_BYTES, true, true, true, false,
       true},
  };
  const size_t n = sizeof steps / sizeof steps[0];
  std::vector<WriteTerm> writes(n);
  std::vector<PairedTerm> terms;
  std::vector<bool> rungs;
  for (size_t i = 0; i < n; i++) {
    const Step& s = steps[i];
    writes[i] = WriteTerm{bench_scratch_path(std::string("flush_") + s.name + ".raw"),
                          s.off_page ? off_page_area + 32 : d->ring_base,
                          s.header,
                          s.piece,
                          s.yield,
                          s.wrap,
                          s.refresh,
                          -1,
                          0,
                          false};
    terms.push_back({s.name, write_run, &writes[i], write_prepare});
    rungs.push_back(s.rung);
  }
  CaptureDriver* ring = bench_ring_driver(FORMAT_16BIT | FORMAT_STEREO, nullptr, 0);
  RingTerm flush{bench_scratch_path("flush_ring.wav"), ring, 0, false};
  terms.push_back({"flush_capture_ring", ring_run, &flush, ring_prepare});
  rungs.push_back(true);
  PairedResult r;
  for (auto _ : state) r = paired_run(terms, k_batches, 1000);
  bool failed = flush.failed;
  for (WriteTerm& w : writes) {
    failed |= w.short_write;
    if (w.fd >= 0) close(w.fd);
    unlink(w.path.c_str());
  }
  if (ring->file != INVALID_HANDLE_VALUE) CloseHandle(ring->file);
  ring->file = INVALID_HANDLE_VALUE;
  unlink(flush.path.c_str());
  if (failed) state.SkipWithError("a write fell short or a file could not be made");
  for (size_t t = 0; t < terms.size(); t++) {
    Spread s = spread_of(batch_ratios(r, t, 0));
    std::string name = terms[t].name;
    state.counters[name + "_us"] = median_ns(r, t) / 1e3;
    state.counters[name + "_p10"] = s.p10;
    state.counters[name + "_p50"] = s.p50;
    state.counters[name + "_p90"] = s.p90;
    if (rungs[t]) {
      Spread step = spread_of(batch_ratios(r, t, t - 1));
      state.counters[name + "_step"] = step.p50;
    }
  }
  d->file = INVALID_HANDLE_VALUE;
  free(off_page_area);
  bench_ring_driver_free(d);
  bench_ring_driver_free(ring);
}

BENCHMARK(bm_flush)->Name("flush")->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace
