#include "platform/sync/bl_mutex.h"

#include <cstdio>

namespace bl {

BlMutex::BlMutex() : _valid(pthread_mutex_init(&_mutex, nullptr) == 0) {
  if (!_valid) {
    std::printf("BlMutex:cannot create mutex\n");
    std::fflush(stdout);
  }
}

BlMutex::~BlMutex() {
  if (_valid) pthread_mutex_destroy(&_mutex);
}

bool BlMutex::Lock() { return _valid && pthread_mutex_lock(&_mutex) == 0; }

bool BlMutex::TryLock() {
  return _valid && pthread_mutex_trylock(&_mutex) == 0;
}

bool BlMutex::Unlock() { return _valid && pthread_mutex_unlock(&_mutex) == 0; }

}  // namespace bl
