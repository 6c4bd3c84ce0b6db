#pragma once
// Clang's thread-safety attributes, empty for other compilers. Built with
// -Wthread-safety in one CI configuration (VELUNOR_THREAD_SAFETY).
//
// Threads: compile-time annotations only.

#if defined(__clang__)
#define VELUNOR_TSA(x) __attribute__((x))
#else
#define VELUNOR_TSA(x)
#endif

#define CAPABILITY(x) VELUNOR_TSA(capability(x))
#define SCOPED_CAPABILITY VELUNOR_TSA(scoped_lockable)
#define GUARDED_BY(x) VELUNOR_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VELUNOR_TSA(pt_guarded_by(x))
#define ACQUIRE(...) VELUNOR_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELUNOR_TSA(release_capability(__VA_ARGS__))
#define REQUIRES(...) VELUNOR_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELUNOR_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELUNOR_TSA(no_thread_safety_analysis)
