/* The capture ring's two positions, the flush lock, the writer thread and
 * the close, as a spin model. Every interleaving of the mixer, the writer
 * thread and the control side is explored, for a small ring, which stress
 * can only sample.
 *
 * Checked in every state:
 *  - both positions lie in [0, RING); the mixer never sees a position equal
 *    to the ring's end;
 *  - the file receives the bytes the ring took, each once, in order, and only
 *    bytes that were written into the ring before the writer read them;
 *  - at most RING - 2 bytes ever wait, so equal positions always mean empty;
 *  - one flush at a time, and none once the ring storage is freed;
 *  - at the end of the close every byte the ring took is in the file.
 * Plus spin's own check that every process can end (no deadlock).
 *
 * The mixer's byte values count modulo VALUES (> RING), so that an
 * overwritten or stale byte shows as a wrong value.
 *
 * Two broken variants show that the model can tell: with -DSPLIT_STORE a
 * position is advanced the naive way, in two visible steps (add, then
 * subtract the ring size), and the other thread reads a position equal to
 * the ring's end; with -DGAP=0 the mixer may fill the ring completely, and a
 * full ring passes for an empty one. check_model.sh runs all three. */

#define RING 6        /* bytes of ring storage */
#ifndef GAP
#define GAP 2         /* never filled, so that full != empty */
#endif
#define CHUNK 4       /* the largest single file write */
#define BLOCK 5       /* the largest mixing pass, in samples of one byte */
#define TOTAL 11      /* samples mixed in all */
#define VALUES 16

byte ring[RING];
byte read_pos;        /* the writer's; 0 <= read_pos < RING */
byte write_pos;       /* the mixer's */
bool capturing;      /* the record's `active` flag */
bool stop_event;
bool thread_ended;
bool mixer_done;
bool ring_freed;
bool flush_lock;
byte flushing;        /* flushes inside the lock */

byte mixed;           /* samples the ring took */
byte in_file;         /* bytes the file holds */

/* The distance from `from` forward to `to`. */
#define FORWARD(from, to) (((to) + RING - (from)) % RING)

inline advance(pos, k) {
#ifdef SPLIT_STORE
  pos = pos + k;
  if
  :: pos >= RING -> pos = pos - RING
  :: else -> skip
  fi
#else
  pos = (pos + k) % RING
#endif
}

/* flush_capture_ring: under the lock, pieces of at most CHUNK bytes, each
 * run ending at write_pos or at the ring's end, write_pos read afresh before
 * each piece, until the ring is empty. */
inline flush() {
  byte rp, wp, k, i;
  atomic { !flush_lock -> flush_lock = 1 };
  flushing++;
  assert(flushing == 1 && !ring_freed);
  rp = read_pos;
  do
  :: wp = write_pos;
     assert(wp < RING);
     if
     :: wp == rp -> break
     :: else -> skip
     fi;
     if
     :: wp > rp -> k = wp - rp
     :: else -> k = RING - rp
     fi;
     if
     :: k > CHUNK -> k = CHUNK
     :: else -> skip
     fi;
     i = 0;
     do
     :: i < k ->
        assert(ring[rp + i] == in_file % VALUES);
        in_file++;
        i++
     :: else -> break
     od;
     advance(read_pos, k);
     rp = read_pos
  od;
  flushing--;
  flush_lock = 0
}

/* FLT_postmix_process: reads read_pos once, takes as much of the block as
 * the room allows, stores each byte before publishing write_pos, drops the
 * rest. The host stops mixing before it closes. */
proctype mixer() {
  byte rp, wp, room, count, n, i;
  byte next = 0;       /* value of the next sample offered */
  do
  :: next >= TOTAL -> break
  :: else ->
     if
     :: count = 1
     :: count = 2
     :: count = BLOCK
     fi;
     if
     :: count > TOTAL - next -> count = TOTAL - next
     :: else -> skip
     fi;
     rp = read_pos;
     assert(rp < RING);
     wp = write_pos;
     room = (rp == wp -> RING : FORWARD(wp, rp));
     room = (room > GAP -> room - GAP : 0);
     n = (count < room -> count : room);
     i = 0;
     do
     :: i < n ->
        ring[(wp + i) % RING] = (mixed + i) % VALUES;
        i++
     :: else -> break
     od;
     mixed = mixed + n;
     advance(write_pos, n);
     /* Only what the ring took is offered again: a dropped sample is simply
      * not in the file, and the file's count continues from it. */
     next = next + count;
     assert(FORWARD(read_pos % RING, write_pos % RING) <= RING - GAP)
  od;
  mixer_done = 1
}

/* capture_io_thread: waits on the stop event with a time-out; flushes on a
 * time-out while capturing; ends once the event is set. */
proctype writer() {
  do
  :: stop_event -> break
  :: !stop_event ->
     if
     :: capturing -> flush()
     :: else -> skip
     fi
  od;
  thread_ended = 1
}

/* The control side: open (the thread first, idle; then the positions, the
 * header and `capturing`), and, after the host's last mixing pass, close. */
init {
  run writer();
  read_pos = 0;
  write_pos = 0;
  capturing = 1;
  run mixer();
  mixer_done;
  /* FLT_close_driver */
  stop_event = 1;
  thread_ended;
  if
  :: capturing ->
     capturing = 0;
     flush();
     assert(in_file == mixed)
  :: else -> skip
  fi;
  ring_freed = 1
}
