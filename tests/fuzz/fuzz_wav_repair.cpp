// Fuzzes zrn-host's chunk walk and repair decision over a file held in
// memory, each of its write, cut and sync steps failing as the first byte
// says. A repair never grows the file, touches only the two size fields and
// keeps the samples as a prefix, and leaves a capture whose header agrees; a
// refused repair changes nothing; a failed step leaves the file as it was or
// (a failed sync) mended.
//
// Input: 1 byte fault (low 3 bits: 0-2 none, 3 the header write fails, 4 it
// lands half, 5 the cut fails, 6 the sync fails, 7 a read fails; the high 5
// bits say which read), then the file's bytes.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/zrn-host/wav/wav_check.h"

namespace {

enum Fault { NONE, WRITE_FAILS = 3, WRITE_HALF, CUT_FAILS, SYNC_FAILS, READ_FAILS };

struct MemoryFile {
  std::vector<uint8_t> bytes;
  int fault;
  int reads_left;  // READ_FAILS: reads until the one that fails
  bool faulted;    // the fault has struck once
};

bool mem_read(void* c, uint64_t offset, void* out, size_t n) {
  MemoryFile* f = (MemoryFile*)c;
  if (f->fault == READ_FAILS && !f->faulted && f->reads_left-- == 0) {
    f->faulted = true;
    return false;
  }
  if (offset > f->bytes.size() || n > f->bytes.size() - offset) return false;
  memcpy(out, f->bytes.data() + offset, n);
  return true;
}

bool mem_write(void* c, uint64_t offset, const void* in, size_t n) {
  MemoryFile* f = (MemoryFile*)c;
  if ((f->fault == WRITE_FAILS || f->fault == WRITE_HALF) && !f->faulted) {
    f->faulted = true;
    if (f->fault == WRITE_HALF) mem_write(c, offset, in, n / 2);
    return false;
  }
  if (offset + n > f->bytes.size()) f->bytes.resize(offset + n);
  memcpy(f->bytes.data() + offset, in, n);
  return true;
}

WavIo* g_io;  // the io over the file the cut resizes

bool mem_cut(void* c, uint64_t n) {
  MemoryFile* f = (MemoryFile*)c;
  if (f->fault == CUT_FAILS && !f->faulted) {
    f->faulted = true;
    return false;
  }
  f->bytes.resize(n);
  g_io->file_bytes = n;
  return true;
}

bool mem_sync(void* c) {
  MemoryFile* f = (MemoryFile*)c;
  if (f->fault == SYNC_FAILS && !f->faulted) {
    f->faulted = true;
    return false;
  }
  return true;
}

WavIo io_over(MemoryFile* f) {
  return WavIo{f, f->bytes.size(), mem_read, mem_write, mem_cut, mem_sync, false};
}

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> before(data + 1, data + size);
  MemoryFile f{before, data[0] & 7, data[0] >> 3, false};
  if (f.fault < WRITE_FAILS) f.fault = NONE;
  WavIo io = io_over(&f);
  g_io = &io;

  WavRepair r = wav_repair_io(&io);
  const WavRepairPlan& p = r.plan;
  CHECK(!p.mend || (r.file.check.readable && p.refusal.empty()));
  if (!p.mend) {
    CHECK(!p.refusal.empty());
    CHECK(!r.mended);
    CHECK(f.bytes == before);  // a refusal changes nothing
    return 0;
  }
  // Only a capture in the filter's layout whose header disagrees is mended.
  CHECK(r.file.kind == WAV_CAPTURE && !r.file.valid);
  CHECK(p.file_bytes <= before.size());  // never grows
  CHECK(p.file_bytes == WAVE_HEADER_BYTES + (uint64_t)p.data_size);
  CHECK(p.riff_size == p.data_size + 36);
  CHECK(p.data_size % p.before.block_align == 0);
  CHECK(p.cut_bytes == before.size() - p.file_bytes && p.cut_bytes < p.before.block_align);
  if (!r.mended) {
    CHECK(!r.failure.empty());
    if (f.fault != SYNC_FAILS) {
      CHECK(f.bytes == before);  // a failed write or cut is undone
      return 0;
    }
  }
  // Mended: the same bytes up to the new length, but for the two sizes.
  CHECK(f.bytes.size() == p.file_bytes);
  CHECK(memcmp(f.bytes.data(), before.data(), 4) == 0);
  CHECK(memcmp(f.bytes.data() + 8, before.data() + 8, 32) == 0);
  CHECK(memcmp(f.bytes.data() + 44, before.data() + 44, p.data_size) == 0);
  CHECK(le32(f.bytes.data() + 4) == p.riff_size && le32(f.bytes.data() + 40) == p.data_size);
  // The mended file is a capture whose header agrees; a second repair refuses.
  MemoryFile again{f.bytes, NONE, 0, false};
  WavIo again_io = io_over(&again);
  g_io = &again_io;
  WavRepair second = wav_repair_io(&again_io);
  CHECK(second.file.kind == WAV_CAPTURE && second.file.valid);
  CHECK(!second.plan.mend && again.bytes == f.bytes);
  return 0;
}
