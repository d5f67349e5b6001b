// Break as the awaits see it.
#include "awaits.h"

#include "keyboard.h"

namespace zeq {

bool Awaits::break_noted() const {
  return break_noted_ || (keyboard_ && keyboard_->hung_up());
}

}  // namespace zeq
