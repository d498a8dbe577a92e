// The byte-rate limiter and the byte-rate meters.
#ifndef TREMLOW_FOUNDATION_BS_SPEED_H_
#define TREMLOW_FOUNDATION_BS_SPEED_H_

#include "foundation/bs_speed_limit.h"
#include "foundation/bs_speed_meter.h"

#endif  // TREMLOW_FOUNDATION_BS_SPEED_H_
