// Lock rules written into the code: which mutex guards a member, which
// functions need it held or take it. Clang checks them (-Wthread-safety);
// other compilers read them as nothing.
#ifndef QZ_BASE_THREAD_ANNOTATIONS_H_
#define QZ_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define QZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QZ_THREAD_ANNOTATION(x)
#endif

#define QZ_CAPABILITY(x) QZ_THREAD_ANNOTATION(capability(x))
#define QZ_SCOPED_CAPABILITY QZ_THREAD_ANNOTATION(scoped_lockable)
#define QZ_GUARDED_BY(x) QZ_THREAD_ANNOTATION(guarded_by(x))
#define QZ_PT_GUARDED_BY(x) QZ_THREAD_ANNOTATION(pt_guarded_by(x))
#define QZ_REQUIRES(...) QZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QZ_EXCLUDES(...) QZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QZ_ACQUIRE(...) QZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QZ_RELEASE(...) QZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QZ_TRY_ACQUIRE(...) QZ_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QZ_RETURN_CAPABILITY(x) QZ_THREAD_ANNOTATION(lock_returned(x))

#endif  // QZ_BASE_THREAD_ANNOTATIONS_H_
