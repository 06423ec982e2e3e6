// Clang thread-safety annotations. They compile to nothing elsewhere; the
// clang build with -Wthread-safety checks every lock-guarded member.
#ifndef KVT_PLATFORM_THREAD_ANNOTATIONS_H_
#define KVT_PLATFORM_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// The annotations below all pass through this macro, so this one switch turns them on or off
// together.
#define KVT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KVT_THREAD_ANNOTATION(x)
#endif

// For a member that may be touched only while lock x is held.
#define GUARDED_BY(x) KVT_THREAD_ANNOTATION(guarded_by(x))
// Guards what a pointer points to; the pointer itself stays unguarded.
#define PT_GUARDED_BY(x) KVT_THREAD_ANNOTATION(pt_guarded_by(x))
// States the lock order, so that two locks are not taken in opposite orders by two threads.
#define ACQUIRED_AFTER(...) KVT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) KVT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The caller must already hold the lock, and still holds it on return.
#define EXCLUSIVE_LOCKS_REQUIRED(...) KVT_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#define SHARED_LOCKS_REQUIRED(...) KVT_THREAD_ANNOTATION(shared_locks_required(__VA_ARGS__))
// The caller must not hold the lock, which suits functions that take a non-re-entrant Mutex
// themselves.
#define LOCKS_EXCLUDED(...) KVT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LOCK_RETURNED(x) KVT_THREAD_ANNOTATION(lock_returned(x))
#define LOCKABLE KVT_THREAD_ANNOTATION(lockable)
// For a class that locks in its constructor and unlocks in its destructor, as MutexLock does.
#define SCOPED_LOCKABLE KVT_THREAD_ANNOTATION(scoped_lockable)
#define EXCLUSIVE_LOCK_FUNCTION(...) KVT_THREAD_ANNOTATION(exclusive_lock_function(__VA_ARGS__))
#define SHARED_LOCK_FUNCTION(...) KVT_THREAD_ANNOTATION(shared_lock_function(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) KVT_THREAD_ANNOTATION(unlock_function(__VA_ARGS__))
// Tells the analysis to take the lock as held from here on; the annotation itself does no check at
// run time.
#define ASSERT_EXCLUSIVE_LOCK(...) KVT_THREAD_ANNOTATION(assert_exclusive_lock(__VA_ARGS__))
// Switches the analysis off for one function body.
#define NO_THREAD_SAFETY_ANALYSIS KVT_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // KVT_PLATFORM_THREAD_ANNOTATIONS_H_
