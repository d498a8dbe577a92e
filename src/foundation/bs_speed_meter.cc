#include "foundation/bs_speed_meter.h"

namespace bs {

BsSpeedCalactor::BsSpeedCalactor(BsSpeedCalactor* parent, BsSpeedClock clock)
    : _size(0),
      _last_size(0),
      _last_stat_time(clock()),
      _parent(parent),
      _clock(clock) {}

void BsSpeedCalactor::AddSize(int64_t size) {
  for (BsSpeedCalactor* m = this; m != nullptr; m = m->_parent) {
    m->_size.fetch_add(size);
  }
}

void BsSpeedCalactor::Query(int64_t& size, int64_t& speed) {
  int64_t now = _clock();
  int64_t elapsed = now - _last_stat_time;
  int64_t current = _size.load();
  speed = elapsed >= 1 ? (current - _last_size.load()) * 1000 / elapsed : 0;
  size = current;
  _last_size.store(current);
  _last_stat_time = now;
}

BsSpeed::BsSpeed(BsSpeedClock clock)
    : _proc_size(0),
      _trans_size(0),
      _total_size(0),
      _last_proc_size(0),
      _last_trans_size(0),
      _last_stat_time(clock()),
      _clock(clock) {}

void BsSpeed::Query(BsSpeedInfo& info) {
  int64_t now = _clock();
  int64_t elapsed = now - _last_stat_time;
  int64_t proc = _proc_size.load();
  int64_t trans = _trans_size.load();
  if (elapsed > 0) {
    info.trans_speed = (trans - _last_trans_size) * 1000 / elapsed;
    info.proc_speed = (proc - _last_proc_size) * 1000 / elapsed;
  } else {
    info.trans_speed = 0;
    info.proc_speed = 0;
  }
  info.total_size = _total_size;
  info.proc_size = proc;
  info.trans_size = trans;
  _last_proc_size = proc;
  _last_trans_size = trans;
  _last_stat_time = now;
}

}  // namespace bs
