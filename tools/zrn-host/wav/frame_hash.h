// A 64-bit hash of a stream of bytes, taken in pieces of any size: join keeps
// one of the frames it writes and compares it with one of the file read back,
// instead of reading every part a second time. Not a cryptographic hash: it
// finds a byte that differs, a run moved or lost, with all but certainty.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct FrameHash {
  uint64_t lanes[4];  // four independent chains, 8 bytes each a round
  uint8_t carried[32];
  size_t carried_bytes;  // the start of an unfinished round, from the last piece
  uint64_t total_bytes;
};

static const uint64_t k_hash_prime_1 = 0x9E3779B185EBCA87ull;
static const uint64_t k_hash_prime_2 = 0xC2B2AE3D27D4EB4Full;

inline void frame_hash_start(FrameHash* h) {
  *h = FrameHash{};
  for (int i = 0; i < 4; i++) h->lanes[i] = k_hash_prime_1 * (uint64_t)(i + 1);
}

inline uint64_t frame_hash_round(uint64_t lane, uint64_t word) {
  lane += word * k_hash_prime_2;
  lane = lane << 31 | lane >> 33;
  return lane * k_hash_prime_1;
}

// 32 bytes at `p` into the four lanes.
inline void frame_hash_block(FrameHash* h, const uint8_t* p) {
  for (int i = 0; i < 4; i++) {
    uint64_t word;
    memcpy(&word, p + 8 * i, 8);
    h->lanes[i] = frame_hash_round(h->lanes[i], word);
  }
}

// Adds `n` bytes; the hash is the same however the stream is cut into pieces.
inline void frame_hash_add(FrameHash* h, const void* data, size_t n) {
  const uint8_t* p = (const uint8_t*)data;
  h->total_bytes += n;
  if (h->carried_bytes) {
    size_t take = 32 - h->carried_bytes < n ? 32 - h->carried_bytes : n;
    memcpy(h->carried + h->carried_bytes, p, take);
    h->carried_bytes += take;
    p += take;
    n -= take;
    if (h->carried_bytes < 32) return;
    frame_hash_block(h, h->carried);
    h->carried_bytes = 0;
  }
  // The lanes in locals: stores through `h` might alias the bytes read, and
  // would be reloaded each round.
  uint64_t a = h->lanes[0], b = h->lanes[1], c = h->lanes[2], d = h->lanes[3];
  for (; n >= 32; p += 32, n -= 32) {
    uint64_t w[4];
    memcpy(w, p, 32);
    a = frame_hash_round(a, w[0]);
    b = frame_hash_round(b, w[1]);
    c = frame_hash_round(c, w[2]);
    d = frame_hash_round(d, w[3]);
  }
  h->lanes[0] = a;
  h->lanes[1] = b;
  h->lanes[2] = c;
  h->lanes[3] = d;
  memcpy(h->carried, p, n);
  h->carried_bytes = n;
}

// The hash of everything added: the lanes, the bytes of an unfinished round
// and the length folded together.
inline uint64_t frame_hash_end(const FrameHash* h) {
  uint64_t x = h->total_bytes * k_hash_prime_2;
  for (int i = 0; i < 4; i++) x = frame_hash_round(x ^ h->lanes[i], (uint64_t)i);
  for (size_t i = 0; i < h->carried_bytes; i++) x = frame_hash_round(x, h->carried[i]);
  x ^= x >> 29;
  x *= k_hash_prime_1;
  return x ^ x >> 32;
}
