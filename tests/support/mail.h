// Helpers for the mail client's tests.
#pragma once

#include "korvane.h"

#include <functional>

namespace korvane_test {

// The code that f threw as a korvane_smtp error object; NoError when it
// threw nothing.
inline korvane_smtp::CSmtpError smtpErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvane_smtp& e) {
        return e.ErrorCode;
    }
    return korvane_smtp::NoError;
}

}  // namespace korvane_test
