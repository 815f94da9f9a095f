// The conversion on processors without a vector form here: the scalar rule.
#include "capture/mix_convert.h"

static const ConvertKernels k_kernels[] = {
    {"scalar", convert_run16_scalar, convert_run8_scalar},
};

uint32_t convert_kernels_available(const ConvertKernels** list) {
  *list = k_kernels;
  return 1;
}

ConvertKernels g_convert = k_kernels[0];
