// The sound device on Windows: the wave-out API's default device, which
// every Windows audio stack offers (and wine routes to the system's sound
// server). A few pass-sized buffers go round: a write waits for the oldest
// to come back played, which is what paces the mix.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/playback.h"

// Asks the mapper which device it plays on (the driver-kit header's value).
#ifndef DRVM_MAPPER_PREFERRED_GET
#define DRVM_MAPPER_PREFERRED_GET (0x2000 + 21)
#endif

// Four buffers of a pass each, a card's few periods, unless more is queued.
#define PLAY_BUFFERS 4
#define PLAY_BUFFERS_MOST 1024
#define PLAY_STALL_MS 5000
#define PLAY_TICK_MS 20

struct PlayStream {
  HWAVEOUT out;
  HANDLE done;                   // signalled by the device each time a buffer comes back
  std::vector<WAVEHDR> headers;  // the device owns each from its write until it is done
  std::vector<std::vector<uint8_t>> data;
  uint32_t next;     // mixer thread: the buffer the next write fills
  uint64_t written;  // mixer thread: bytes handed to the device
  uint32_t frame_bytes;
  uint32_t rate;
  std::atomic<uint64_t> latency_us{0};  // mixer thread stores after each write; any reads
};

static std::string mm_error(MMRESULT r, const char* what) {
  char text[MAXERRORLENGTH] = "";
  waveOutGetErrorTextA(r, text, sizeof text);
  return std::string(what) + ": " + (text[0] ? text : "error " + std::to_string(r));
}

bool play_probe(PlayFacts* facts, std::string* why) {
  if (waveOutGetNumDevs() == 0) {
    *why = "the system has no wave-out device to play on";
    return false;
  }
  // The device the mapper plays on, by its own name rather than the
  // mapper's; the mapper's name where it does not say.
  DWORD preferred = 0, flags = 0;
  UINT_PTR device = WAVE_MAPPER;
  if (waveOutMessage((HWAVEOUT)(UINT_PTR)WAVE_MAPPER, DRVM_MAPPER_PREFERRED_GET,
                     (DWORD_PTR)&preferred, (DWORD_PTR)&flags) == MMSYSERR_NOERROR)
    device = preferred;
  WAVEOUTCAPSA caps;
  MMRESULT r = waveOutGetDevCapsA(device, &caps, sizeof caps);
  if (r != MMSYSERR_NOERROR) r = waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps);
  if (r != MMSYSERR_NOERROR) {
    *why = mm_error(r, "cannot read the wave-out device");
    return false;
  }
  facts->device = caps.szPname;
  facts->server = "";
  return true;
}

PlayStream* play_open(int32_t rate, uint32_t channels, uint32_t bits, uint32_t pass_frames,
                      uint32_t queue_ms, const char*, PlayFacts* facts, std::string* why) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = (WORD)channels;
  format.nSamplesPerSec = (DWORD)rate;
  format.wBitsPerSample = (WORD)bits;
  format.nBlockAlign = (WORD)(channels * bits / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  PlayStream* s = new PlayStream{};
  s->frame_bytes = format.nBlockAlign;
  s->rate = (uint32_t)rate;
  s->done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!s->done) {
    *why = "cannot make the device's event";
    delete s;
    return nullptr;
  }
  MMRESULT r = waveOutOpen(&s->out, WAVE_MAPPER, &format, (DWORD_PTR)s->done, 0, CALLBACK_EVENT);
  if (r != MMSYSERR_NOERROR) {
    *why = mm_error(r, "cannot open the wave-out device");
    CloseHandle(s->done);
    delete s;
    return nullptr;
  }
  uint64_t queued = (uint64_t)queue_ms * (uint32_t)rate / 1000;
  uint64_t buffers = pass_frames ? (queued + pass_frames - 1) / pass_frames : 0;
  buffers = std::min<uint64_t>(std::max<uint64_t>(buffers, PLAY_BUFFERS), PLAY_BUFFERS_MOST);
  s->headers.resize(buffers);
  s->data.resize(buffers);
  for (uint32_t i = 0; i < buffers; i++) {
    s->data[i].resize((size_t)pass_frames * s->frame_bytes);
    s->headers[i].dwFlags = WHDR_DONE;  // free until first written
  }
  PlayFacts probed;
  std::string unused;
  if (play_probe(&probed, &unused)) facts->device = probed.device;
  return s;
}

bool play_write(PlayStream* s, const void* samples, uint32_t bytes, const std::atomic<int>* stop,
                std::string* why) {
  WAVEHDR* h = &s->headers[s->next];
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  // The oldest buffer comes back once played: the device's pace.
  while (!(h->dwFlags & WHDR_DONE)) {
    if (stop && stop->load()) return true;
    if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(PLAY_STALL_MS)) {
      *why = "the wave-out device played nothing for 5 s";
      return false;
    }
    WaitForSingleObject(s->done, PLAY_TICK_MS);
  }
  if (h->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(s->out, h, sizeof *h);
  std::vector<uint8_t>& data = s->data[s->next];
  data.assign((const uint8_t*)samples, (const uint8_t*)samples + bytes);
  *h = WAVEHDR{};
  h->lpData = (LPSTR)data.data();
  h->dwBufferLength = bytes;
  MMRESULT r = waveOutPrepareHeader(s->out, h, sizeof *h);
  if (r == MMSYSERR_NOERROR) r = waveOutWrite(s->out, h, sizeof *h);
  if (r != MMSYSERR_NOERROR) {
    h->dwFlags = WHDR_DONE;
    *why = mm_error(r, "the wave-out device refused audio");
    return false;
  }
  s->next = (s->next + 1) % (uint32_t)s->headers.size();
  s->written += bytes;
  // What is written and not played yet, by the device's own position.
  MMTIME at{};
  at.wType = TIME_BYTES;
  if (waveOutGetPosition(s->out, &at, sizeof at) == MMSYSERR_NOERROR && at.wType == TIME_BYTES &&
      s->written >= at.u.cb) {
    uint64_t queued = s->written - at.u.cb;
    s->latency_us.store(queued / s->frame_bytes * 1000000ull / s->rate, std::memory_order_relaxed);
  }
  return true;
}

uint64_t play_latency_us(PlayStream* s) { return s->latency_us.load(std::memory_order_relaxed); }
int64_t play_underruns(PlayStream*) { return -1; }

bool play_close(PlayStream* s, bool drain, std::string* why) {
  if (!s) return true;
  bool played_out = true;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  for (uint32_t i = 0; drain && i < s->headers.size(); i++)
    while (!(s->headers[i].dwFlags & WHDR_DONE) &&
           std::chrono::steady_clock::now() - began < std::chrono::milliseconds(PLAY_STALL_MS))
      WaitForSingleObject(s->done, PLAY_TICK_MS);
  // A buffer comes back once the device has taken it, which may be before
  // it is heard: the drain waits on the device's position as well.
  while (drain) {
    MMTIME at{};
    at.wType = TIME_BYTES;
    if (waveOutGetPosition(s->out, &at, sizeof at) != MMSYSERR_NOERROR || at.wType != TIME_BYTES ||
        at.u.cb >= s->written)
      break;
    if (std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(PLAY_STALL_MS)) {
      played_out = false;
      *why = "the device did not play out what was queued in 5 s";
      break;
    }
    Sleep(PLAY_TICK_MS / 2);
  }
  waveOutReset(s->out);
  for (uint32_t i = 0; i < s->headers.size(); i++)
    if (s->headers[i].dwFlags & WHDR_PREPARED)
      waveOutUnprepareHeader(s->out, &s->headers[i], sizeof s->headers[i]);
  waveOutClose(s->out);
  CloseHandle(s->done);
  delete s;
  return played_out;
}
