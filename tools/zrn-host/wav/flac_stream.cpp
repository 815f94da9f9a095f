// FLAC on every core: chunks of whole blocks encoded side by side, their
// frames renumbered and stitched into one stream.
#include "tools/zrn-host/wav/flac_stream.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/zrn-host/wav/frame_hash.h"

#if ZRN_HOST_FLAC_SET_DO_MD5
// Exported by libFLAC, declared only in its private headers.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder,
                                                      FLAC__bool value);
#endif

// A chunk's own MD5 would go in the STREAMINFO the stream leaves out: the
// stream's is taken once, over all its samples. Before the encoder's init;
// where libFLAC cannot be told, the encoder takes it and it is dropped.
static bool leave_out_md5(FLAC__StreamEncoder* e) {
#if ZRN_HOST_FLAC_SET_DO_MD5
  return FLAC__stream_encoder_set_do_md5(e, false) != 0;
#else
  (void)e;
  return true;
#endif
}

// libFLAC's block size at level 8; every chunk but the stream's last holds
// whole blocks, so that only the stream's last frame is short.
static const size_t k_block_frames = 4096;
static const size_t k_chunk_blocks = 64;
static const size_t k_chunk_frames = k_block_frames * k_chunk_blocks;
static const int k_max_threads = 16;
static const size_t k_streaminfo_bytes = 4 + 4 + 34;  // "fLaC", block header, STREAMINFO

// One chunk's encoding: its samples in, its frames out, renumbered from
// `first_frame`.
struct FlacChunk {
  const FlacStream* stream;
  const int32_t* samples;
  size_t frames;
  uint64_t next_frame;  // the stream's number for the chunk's next frame
  size_t frames_out;
  std::vector<uint8_t> out;
  uint32_t min_frame_bytes;
  uint32_t max_frame_bytes;
  uint64_t hash;  // of the samples, as given to the encoder
  bool failed;
};

static uint8_t g_crc8[256];
static uint16_t g_crc16[256];

static void make_crc_tables(void) {
  for (int i = 0; i < 256; i++) {
    uint8_t c8 = (uint8_t)i;
    uint16_t c16 = (uint16_t)(i << 8);
    for (int b = 0; b < 8; b++) {
      c8 = (uint8_t)((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
      c16 = (uint16_t)((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
    }
    g_crc8[i] = c8;
    g_crc16[i] = c16;
  }
}

static uint8_t crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; i++) c = g_crc8[c ^ p[i]];
  return c;
}

static uint16_t crc16(const uint8_t* p, size_t n) {
  uint16_t c = 0;
  for (size_t i = 0; i < n; i++) c = (uint16_t)((c << 8) ^ g_crc16[(c >> 8) ^ p[i]]);
  return c;
}

// The frame number's coded form (a UTF-8-like run of up to 7 bytes); its length.
static size_t code_number(uint64_t v, uint8_t* out) {
  if (v < 0x80) {
    out[0] = (uint8_t)v;
    return 1;
  }
  size_t n = v < 0x800           ? 2
             : v < 0x10000       ? 3
             : v < 0x200000      ? 4
             : v < 0x4000000     ? 5
             : v < 0x80000000ull ? 6
                                 : 7;
  for (size_t i = n - 1; i > 0; i--) {
    out[i] = (uint8_t)(0x80 | (v & 0x3F));
    v >>= 6;
  }
  out[0] = (uint8_t)((0xFF00 >> n) | v);
  return n;
}

// The length of the coded number starting with `lead`; 0 for none.
static size_t coded_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  for (size_t n = 2; n <= 7; n++)
    if ((lead & (uint8_t)(0xFF00 >> (n + 1))) == (uint8_t)(0xFF00 >> n)) return n;
  return 0;
}

// Appends `frame`, as the encoder wrote it, with the number `number`: the
// header and its CRC-8 rewritten, the CRC-16 over the whole frame again.
static bool append_renumbered(FlacChunk* c, const uint8_t* frame, size_t bytes, uint64_t number) {
  if (bytes < 8 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
  size_t old_number = coded_length(frame[4]);
  if (old_number == 0) return false;
  size_t after = 4 + old_number;
  int size_code = frame[2] >> 4, rate_code = frame[2] & 15;
  after += size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
  after += rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
  // `after` is where the header's CRC-8 is; the body follows it.
  if (after + 1 + 2 > bytes) return false;
  uint8_t header[32];
  memcpy(header, frame, 4);
  size_t n = 4 + code_number(number, header + 4);
  size_t extra = after - 4 - old_number;
  memcpy(header + n, frame + 4 + old_number, extra);
  n += extra;
  header[n] = crc8(header, n);
  n++;
  size_t body = bytes - (after + 1) - 2;
  size_t start = c->out.size();
  c->out.resize(start + n + body + 2);
  uint8_t* o = c->out.data() + start;
  memcpy(o, header, n);
  memcpy(o + n, frame + after + 1, body);
  uint16_t crc = crc16(o, n + body);
  o[n + body] = (uint8_t)(crc >> 8);
  o[n + body + 1] = (uint8_t)crc;
  uint32_t total = (uint32_t)(n + body + 2);
  if (total < c->min_frame_bytes) c->min_frame_bytes = total;
  if (total > c->max_frame_bytes) c->max_frame_bytes = total;
  return true;
}

static FLAC__StreamEncoderWriteStatus chunk_write(const FLAC__StreamEncoder*,
                                                  const FLAC__byte buffer[], size_t bytes,
                                                  uint32_t samples, uint32_t, void* context) {
  FlacChunk* c = (FlacChunk*)context;
  // The encoder's own "fLaC" and STREAMINFO: the stream has one of its own.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (!append_renumbered(c, buffer, bytes, c->next_frame)) {
    c->failed = true;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  c->next_frame++;
  c->frames_out++;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

static void encode_chunk(FlacChunk* c) {
  const FlacStream* s = c->stream;
  FrameHash h;
  frame_hash_start(&h);
  frame_hash_add(&h, c->samples, c->frames * (size_t)s->channels * sizeof(int32_t));
  c->hash = frame_hash_end(&h);
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (!e) {
    c->failed = true;
    return;
  }
  bool ok = FLAC__stream_encoder_set_channels(e, (uint32_t)s->channels) &&
            FLAC__stream_encoder_set_bits_per_sample(e, (uint32_t)s->bits) &&
            FLAC__stream_encoder_set_sample_rate(e, (uint32_t)s->rate) &&
            FLAC__stream_encoder_set_compression_level(e, 8) &&
            FLAC__stream_encoder_set_blocksize(e, (uint32_t)k_block_frames) && leave_out_md5(e) &&
            FLAC__stream_encoder_init_stream(e, chunk_write, nullptr, nullptr, nullptr, c) ==
                FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (ok) ok = FLAC__stream_encoder_process_interleaved(e, c->samples, (uint32_t)c->frames) != 0;
  ok = FLAC__stream_encoder_finish(e) != 0 && ok;
  FLAC__stream_encoder_delete(e);
  size_t expected = (c->frames + k_block_frames - 1) / k_block_frames;
  if (!ok || c->frames_out != expected) c->failed = true;
}

static bool write_all(FlacStream* s, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(s->fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s->error = w < 0 ? errno : ENOSPC;
      return false;
    }
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// The samples' bytes as the MD5 of a FLAC stream takes them: each sample
// little-endian in its whole bytes, the channels interleaved.
static void add_md5(FlacStream* s, const int32_t* v, size_t samples) {
  size_t width = (size_t)s->bits / 8;
  s->md5_bytes.resize(samples * width);
  uint8_t* o = s->md5_bytes.data();
  // One loop a width, so that each is unrolled and vectorised.
  if (width == 1)
    for (size_t i = 0; i < samples; i++) o[i] = (uint8_t)v[i];
  else if (width == 2)
    for (size_t i = 0; i < samples; i++) {
      o[2 * i] = (uint8_t)v[i];
      o[2 * i + 1] = (uint8_t)((uint32_t)v[i] >> 8);
    }
  else
    for (size_t i = 0; i < samples; i++) {
      o[3 * i] = (uint8_t)v[i];
      o[3 * i + 1] = (uint8_t)((uint32_t)v[i] >> 8);
      o[3 * i + 2] = (uint8_t)((uint32_t)v[i] >> 16);
    }
  md5_update(&s->md5, s->md5_bytes.size(), s->md5_bytes.data());
}

// One chunk in flight, in the slot its sequence number names (modulo the
// slots): filled by the joining thread, then encoded and hashed by others.
struct FlacSlot {
  std::vector<int32_t> samples;  // the chunk's frames, as FLAC holds them
  FlacChunk chunk;
  bool encoded;  // under the lock: `chunk` is done (or failed)
  bool hashed;   // under the lock: its samples are in the MD5
};

struct FlacPipeline {
  std::mutex lock;
  std::condition_variable work;  // a chunk published, or the end
  std::condition_variable done;  // a chunk encoded or hashed
  std::vector<FlacSlot> slots;
  // Sequence numbers, under the lock: chunks published by the joining
  // thread, taken by an encoder, taken into the MD5, written.
  uint64_t published;
  uint64_t next_encode;
  uint64_t next_hash;
  uint64_t written;  // the joining thread's alone
  bool ending;
  bool hash_thread;  // a thread takes the MD5; else the joining thread does as it writes
  std::vector<std::thread> threads;
};

static FlacSlot* slot_of(FlacPipeline* p, uint64_t seq) {
  return &p->slots[(size_t)(seq % p->slots.size())];
}

// Encoder thread: the next published chunk no one has taken, until the end.
static void encoder_loop(FlacPipeline* p) {
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    while (!p->ending && p->next_encode >= p->published) p->work.wait(hold);
    if (p->ending) return;
    FlacSlot* slot = slot_of(p, p->next_encode++);
    hold.unlock();
    encode_chunk(&slot->chunk);
    hold.lock();
    // Publishes the chunk's frames to the joining thread, which writes them.
    slot->encoded = true;
    p->done.notify_all();
  }
}

// MD5 thread: every published chunk's samples, in their order.
static void hash_loop(FlacStream* s) {
  FlacPipeline* p = s->pipe;
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    while (!p->ending && p->next_hash >= p->published) p->work.wait(hold);
    if (p->ending) return;
    FlacSlot* slot = slot_of(p, p->next_hash++);
    hold.unlock();
    add_md5(s, slot->samples.data(), slot->chunk.frames * (size_t)s->channels);
    hold.lock();
    slot->hashed = true;
    p->done.notify_all();
  }
}

// Hands the filled chunk to the threads.
static void publish(FlacStream* s) {
  FlacPipeline* p = s->pipe;
  uint64_t seq = p->published;  // this thread's to write
  FlacSlot* slot = slot_of(p, seq);
  FlacChunk* c = &slot->chunk;
  *c = FlacChunk{};
  c->stream = s;
  c->samples = slot->samples.data();
  c->frames = s->pending_frames;
  c->next_frame = seq * k_chunk_blocks;
  c->min_frame_bytes = UINT32_MAX;
  slot->encoded = false;
  slot->hashed = false;
  s->samples_done += s->pending_frames;
  s->pending_frames = 0;
  std::lock_guard<std::mutex> hold(p->lock);
  // Publishes the chunk's samples to the encoders and the MD5 thread.
  p->published = seq + 1;
  p->work.notify_all();
}

// Writes the oldest chunk not yet written, once it is encoded and hashed;
// when `wait` is false, only if it already is. A chunk no encoder has taken
// yet is encoded here, and without an MD5 thread its samples hashed here.
// False when there was none to write (not waiting), or the encoder or the
// write failed.
static bool write_oldest(FlacStream* s, bool wait) {
  FlacPipeline* p = s->pipe;
  uint64_t seq = p->written;
  FlacSlot* slot = slot_of(p, seq);
  {
    std::unique_lock<std::mutex> hold(p->lock);
    if (seq >= p->published) return false;
    if (!wait && !(slot->encoded && (slot->hashed || !p->hash_thread))) return false;
    if (p->next_encode == seq) {
      p->next_encode++;
      hold.unlock();
      encode_chunk(&slot->chunk);
      hold.lock();
      slot->encoded = true;
    }
    while (!slot->encoded || (p->hash_thread && !slot->hashed)) p->done.wait(hold);
  }
  if (!p->hash_thread) add_md5(s, slot->samples.data(), slot->chunk.frames * (size_t)s->channels);
  FlacChunk& c = slot->chunk;
  if (c.failed) {
    s->encoder_failed = true;
    return false;
  }
  if (!write_all(s, c.out.data(), c.out.size())) return false;
  s->marks.push_back(FlacChunkMark{s->file_bytes, c.out.size(), c.frames, c.hash});
  s->file_bytes += c.out.size();
  if (c.min_frame_bytes < s->min_frame_bytes) s->min_frame_bytes = c.min_frame_bytes;
  if (c.max_frame_bytes > s->max_frame_bytes) s->max_frame_bytes = c.max_frame_bytes;
  s->frames_done += c.frames_out;
  std::vector<uint8_t>().swap(c.out);
  p->written = seq + 1;
  return true;
}

// Writes every chunk already done, in order, without waiting; false when a
// write or an encoder failed.
static bool write_done(FlacStream* s) {
  while (write_oldest(s, false)) {
  }
  return !s->encoder_failed && s->error == 0;
}

void flac_stream_close(FlacStream* s) {
  FlacPipeline* p = s->pipe;
  if (!p) return;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->ending = true;
    p->work.notify_all();
  }
  for (std::thread& t : p->threads) t.join();
  delete p;
  s->pipe = nullptr;
}

static void streaminfo(const FlacStream* s, const uint8_t md5[16],
                       uint8_t out[k_streaminfo_bytes]) {
  memcpy(out, "fLaC", 4);
  out[4] = 0x80;  // the last metadata block, STREAMINFO
  out[5] = 0;
  out[6] = 0;
  out[7] = 34;
  uint8_t* p = out + 8;
  p[0] = (uint8_t)(k_block_frames >> 8);
  p[1] = (uint8_t)k_block_frames;
  p[2] = p[0];
  p[3] = p[1];
  uint32_t min_frame = s->min_frame_bytes == UINT32_MAX ? 0 : s->min_frame_bytes;
  for (int i = 0; i < 3; i++) {
    p[4 + i] = (uint8_t)(min_frame >> (16 - 8 * i));
    p[7 + i] = (uint8_t)(s->max_frame_bytes >> (16 - 8 * i));
  }
  // 20 bits of rate, 3 of channels less one, 5 of bits less one, 36 of samples.
  uint64_t word = (uint64_t)s->rate << 44 | (uint64_t)(s->channels - 1) << 41 |
                  (uint64_t)(s->bits - 1) << 36 | (s->samples_done & 0xFFFFFFFFFull);
  for (int i = 0; i < 8; i++) p[10 + i] = (uint8_t)(word >> (56 - 8 * i));
  memcpy(p + 18, md5, 16);
}

// The cores this thread may run on: a join pinned to some cores encodes on those.
static int usable_cores(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  unsigned cores = std::thread::hardware_concurrency();
  return cores < 1 ? 1 : (int)cores;
}

bool flac_stream_start(FlacStream* s, int fd, int channels, int bits, int rate, int threads) {
  static bool tables = (make_crc_tables(), true);
  (void)tables;
  s->fd = fd;
  s->channels = channels;
  s->bits = bits;
  s->rate = rate;
  if (threads <= 0) threads = usable_cores();
  s->threads = threads > k_max_threads ? k_max_threads : threads;
  s->pipe = nullptr;
  s->pending_frames = 0;
  s->samples_done = 0;
  s->frames_done = 0;
  s->min_frame_bytes = UINT32_MAX;
  s->max_frame_bytes = 0;
  md5_init(&s->md5);
  s->error = 0;
  s->encoder_failed = false;
  s->marks.clear();
  s->file_bytes = k_streaminfo_bytes;
  uint8_t zero[16] = {0};
  uint8_t head[k_streaminfo_bytes];
  streaminfo(s, zero, head);
  if (!write_all(s, head, sizeof head)) return false;
  FlacPipeline* p = new FlacPipeline();
  s->pipe = p;
  p->slots.resize(2 * (size_t)s->threads);
  for (FlacSlot& slot : p->slots) slot.samples.resize(k_chunk_frames * (size_t)channels);
  // Threads the system cannot give leave their work to the joining thread,
  // as it writes each chunk.
  try {
    p->threads.emplace_back(hash_loop, s);
    p->hash_thread = true;
  } catch (const std::system_error&) {
  }
  for (int t = 0; t < s->threads; t++) {
    try {
      p->threads.emplace_back(encoder_loop, p);
    } catch (const std::system_error&) {
      break;
    }
  }
  return true;
}

bool flac_stream_add(FlacStream* s, const void* block, size_t frames, bool narrow) {
  // libsndfile's shorts and ints are left-justified: shifted down to the
  // sample's own width, as FLAC holds it.
  int shift = (narrow ? 16 : 32) - s->bits;
  size_t channels = (size_t)s->channels;
  FlacPipeline* p = s->pipe;
  while (frames > 0) {
    // The chunk to fill next: its slot free once the chunk that held it is
    // written. `published` is this thread's to write, so read here unlocked.
    uint64_t seq = p->published;
    if (s->pending_frames == 0 && seq >= p->written + p->slots.size() && !write_oldest(s, true))
      return false;
    size_t take = k_chunk_frames - s->pending_frames;
    if (take > frames) take = frames;
    int32_t* o = slot_of(p, seq)->samples.data() + s->pending_frames * channels;
    size_t n = take * channels;
    if (narrow) {
      const int16_t* v = (const int16_t*)block;
      for (size_t i = 0; i < n; i++) o[i] = (int32_t)v[i] >> shift;
      block = v + n;
    } else {
      const int32_t* v = (const int32_t*)block;
      for (size_t i = 0; i < n; i++) o[i] = v[i] >> shift;
      block = v + n;
    }
    s->pending_frames += take;
    frames -= take;
    if (s->pending_frames == k_chunk_frames) {
      publish(s);
      if (!write_done(s)) return false;
    }
  }
  return true;
}

bool flac_stream_finish(FlacStream* s) {
  FlacPipeline* p = s->pipe;
  if (s->pending_frames > 0) publish(s);
  bool ok = true;
  while (ok && p->written < p->published) ok = write_oldest(s, true);
  flac_stream_close(s);
  if (!ok) return false;
  uint8_t md5[MD5_DIGEST_SIZE];
  md5_digest(&s->md5, sizeof md5, md5);
  uint8_t* head = s->head;
  streaminfo(s, md5, head);
  for (size_t done = 0; done < k_streaminfo_bytes;) {
    ssize_t w = pwrite(s->fd, head + done, k_streaminfo_bytes - done, (off_t)done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s->error = w < 0 ? errno : ENOSPC;
      return false;
    }
    done += (size_t)w;
  }
  return true;
}

// One chunk read back: the stream's header and the chunk's bytes, decoded.
struct FlacCheck {
  const FlacStream* stream;
  const FlacChunkMark* mark;
  int fd;
  std::vector<uint8_t> bytes;
  size_t at;
  std::vector<int32_t> frame;
  FrameHash hash;
  uint64_t frames;
  bool bad;
  int error;  // a read's errno
};

static FLAC__StreamDecoderReadStatus check_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* context) {
  FlacCheck* c = (FlacCheck*)context;
  size_t left = c->bytes.size() - c->at;
  if (left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  if (*bytes > left) *bytes = left;
  memcpy(buffer, c->bytes.data() + c->at, *bytes);
  c->at += *bytes;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

static FLAC__StreamDecoderWriteStatus check_write(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const channel[],
                                                  void* context) {
  FlacCheck* c = (FlacCheck*)context;
  size_t channels = (size_t)c->stream->channels, n = frame->header.blocksize;
  if (frame->header.channels != channels) {
    c->bad = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  c->frame.resize(n * channels);
  for (size_t i = 0; i < n; i++)
    for (size_t k = 0; k < channels; k++) c->frame[i * channels + k] = channel[k][i];
  frame_hash_add(&c->hash, c->frame.data(), c->frame.size() * sizeof(int32_t));
  c->frames += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void check_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  ((FlacCheck*)context)->bad = true;
}

static void check_chunk(FlacCheck* c) {
  c->bytes.resize(k_streaminfo_bytes + c->mark->bytes);
  memcpy(c->bytes.data(), c->stream->head, k_streaminfo_bytes);
  for (size_t done = 0; done < c->mark->bytes;) {
    ssize_t r = pread(c->fd, c->bytes.data() + k_streaminfo_bytes + done, c->mark->bytes - done,
                      (off_t)(c->mark->offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      c->error = r < 0 ? errno : EIO;
      return;
    }
    done += (size_t)r;
  }
  frame_hash_start(&c->hash);
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  if (!d ||
      FLAC__stream_decoder_init_stream(d, check_read, nullptr, nullptr, nullptr, nullptr,
                                       check_write, nullptr, check_error,
                                       c) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
      !FLAC__stream_decoder_process_until_end_of_stream(d))
    c->bad = true;
  if (d) {
    FLAC__stream_decoder_finish(d);
    FLAC__stream_decoder_delete(d);
  }
  if (c->frames != c->mark->frames || frame_hash_end(&c->hash) != c->mark->hash) c->bad = true;
}

FlacVerdict flac_stream_verify(const FlacStream* s, int fd, int* error) {
  size_t count = s->marks.size();
  std::vector<FlacCheck> checks(count);
  for (size_t i = 0; i < count; i++) {
    checks[i].stream = s;
    checks[i].mark = &s->marks[i];
    checks[i].fd = fd;
  }
  // Each thread takes the next chunk not yet taken; this one too.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      check_chunk(&checks[i]);
      std::vector<uint8_t>().swap(checks[i].bytes);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < s->threads && (size_t)t < count; t++) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  for (const FlacCheck& c : checks)
    if (c.error) {
      *error = c.error;
      return FLAC_READ_FAILED;
    }
  for (const FlacCheck& c : checks)
    if (c.bad) return FLAC_DIFFERS;
  return FLAC_SAME;
}
