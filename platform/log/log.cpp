// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Stand-in platform log: "P/tag(pid): text" on standard error, with a capture hook for tests.
#include <log/log.h>
#include <log/log_capture.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// Formats log messages and hands each to an optional capture callback, then to standard error
// unless that capture is quiet. Printing and assertion calls share format() and emit(); an
// assertion then aborts the process. The lock keeps callback, context and quiet flag consistent
// with each other.
pthread_mutex_t capture_lock = PTHREAD_MUTEX_INITIALIZER;
android_log_capture_fn capture_fn;
void* capture_ctx;
bool capture_quiet;

// The priority indexes the table: 6 gives 'E', while 9 or a negative value gives '?'.
char priority_letter(int prio)
{
    static const char letters[] = "??VDIWEFS";
    return prio >= 0 && prio < static_cast<int>(sizeof(letters) - 1) ? letters[prio] : '?';
}

std::string format(const char* fmt, va_list ap)
{
    va_list copy;
    // Measuring uses up an argument list, so it runs on a copy and leaves ap for the writing pass.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // The extra byte holds vsnprintf's terminator; the resize drops it again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&text[0], text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

void emit(int prio, const char* tag, const std::string& text)
{
    if (!tag)
        tag = "";
    pthread_mutex_lock(&capture_lock);
    // Called with the lock held, so the callback must not log or change the capture itself: the
    // mutex is not recursive.
    if (capture_fn)
        capture_fn(prio, tag, text.c_str(), capture_ctx);
    bool quiet = capture_fn && capture_quiet;
    pthread_mutex_unlock(&capture_lock);
    if (!quiet)
        fprintf(stderr, "%c/%s(%d): %s\n", priority_letter(prio), tag, static_cast<int>(getpid()), text.c_str());
}

} // namespace

extern "C" void android_log_set_capture(android_log_capture_fn fn, void* ctx, int quiet)
{
    pthread_mutex_lock(&capture_lock);
    capture_fn = fn;
    capture_ctx = ctx;
    capture_quiet = quiet != 0;
    pthread_mutex_unlock(&capture_lock);
}

// Returns the message length without the prefix, 0 when formatting fails.
extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
{
    std::string text = format(fmt, ap);
    emit(prio, tag, text);
    return static_cast<int>(text.size());
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
{
    std::string text;
    // A format wins over the condition, which is then not reported.
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        text = format(fmt, ap);
        va_end(ap);
    } else if (cond) {
        text = std::string("Assertion failed: ") + cond;
    } else {
        text = "Unspecified assertion failed";
    }
    emit(ANDROID_LOG_FATAL, tag, text);
    abort();
}
