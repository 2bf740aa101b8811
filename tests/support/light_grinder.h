#pragma once
// The nonce grinder in light mode, as tests mine: a context or virtual machine it cannot make fails the test.
#include "tests/support/nonce_grinder.h"

namespace tovu::test {

class LightGrinder : public NonceGrinder {
  public:
    explicit LightGrinder(unsigned threads = 4);
};

}  // namespace tovu::test
