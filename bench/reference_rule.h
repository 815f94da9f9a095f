// The mixing pass written as the literal rule, one sample at a time, for the
// benchmarks to measure the module's pass against.
#pragma once

struct CaptureDriver;

// Same contract and same result as FLT_postmix_process: free space once,
// then per sample shift, clamp, store and advance write_pos with wrap.
void reference_postmix(CaptureDriver* d);
