/* SPDX-License-Identifier: MIT */
// Signals held back from the calling thread for a scope: one that arrives
// meanwhile is delivered when the scope ends, and a thread started inside it
// inherits the mask and takes none of them.
#ifndef TOOLBOX_SIGNALS_BLOCKED_H
#define TOOLBOX_SIGNALS_BLOCKED_H

#include <pthread.h>

#include <csignal>

namespace toolbox {

class SignalsBlocked {
  public:
    explicit SignalsBlocked(const sigset_t &set) { pthread_sigmask(SIG_BLOCK, &set, &old_); }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

  private:
    sigset_t old_;
};

}  // namespace toolbox

#endif
