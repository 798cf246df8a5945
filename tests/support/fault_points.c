// fault_points.so: a stand-in for the C library's file-changing calls, loaded with LD_PRELOAD
// into a program under test, that counts those calls and kills the program or fails one of them
// at a chosen point. Only calls on paths (or, for writes and flushes, open files) below one
// folder count.
//
//   FAULT_POINTS_UNDER   the folder whose calls count (required; nothing counts without it)
//   FAULT_POINTS_CALLS   the calls that count, by name: any of remove (unlink, unlinkat, rmdir,
//                        remove), rename (rename, renameat, renameat2), write (write, pwrite,
//                        pwrite64), flush (fsync, fdatasync, syncfs), open (open, openat, creat)
//   FAULT_POINTS_AT      the counted call, from 1, at which the fault comes
//   FAULT_POINTS_DO      "kill": the call is made, then the program is killed (SIGKILL);
//                        "errno:N": the call and every counted call after it fail with errno N
//                        and do nothing; "errno-once:N": only that call fails so
//   FAULT_POINTS_COUNT   a file where the number of counted calls is written when the program
//                        ends normally
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kRemove = 1, kRename = 2, kWrite = 4, kFlush = 8, kOpen = 16 };

static const char* under;
static size_t under_len;
static unsigned kinds;
static long fault_at;
static int fail_errno;  // 0: kill
static int fail_once;
static const char* count_file;
static atomic_long counted;

__attribute__((constructor)) static void fault_points_init(void) {
  under = getenv("FAULT_POINTS_UNDER");
  if (under != NULL) under_len = strlen(under);
  const char* calls = getenv("FAULT_POINTS_CALLS");
  if (calls != NULL) {
    if (strstr(calls, "remove")) kinds |= kRemove;
    if (strstr(calls, "rename")) kinds |= kRename;
    if (strstr(calls, "write")) kinds |= kWrite;
    if (strstr(calls, "flush")) kinds |= kFlush;
    if (strstr(calls, "open")) kinds |= kOpen;
  }
  const char* at = getenv("FAULT_POINTS_AT");
  fault_at = at != NULL ? atol(at) : 0;
  const char* what = getenv("FAULT_POINTS_DO");
  if (what != NULL && strncmp(what, "errno:", 6) == 0) fail_errno = atoi(what + 6);
  if (what != NULL && strncmp(what, "errno-once:", 11) == 0) {
    fail_errno = atoi(what + 11);
    fail_once = 1;
  }
  count_file = getenv("FAULT_POINTS_COUNT");
}

__attribute__((destructor)) static void fault_points_report(void) {
  if (count_file == NULL) return;
  FILE* f = fopen(count_file, "w");
  if (f == NULL) return;
  fprintf(f, "%ld\n", atomic_load(&counted));
  fclose(f);
}

static int below(const char* path) {
  if (under == NULL || path == NULL || strncmp(path, under, under_len) != 0) return 0;
  return path[under_len] == '/' || path[under_len] == '\0';
}

static int fd_below(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return below(target);
}

// The path of `path` taken relative to `dirfd`, made absolute when it is not.
static int at_below(int dirfd, const char* path) {
  if (path == NULL) return 0;
  if (path[0] == '/' || dirfd == AT_FDCWD) {
    if (path[0] == '/') return below(path);
    char cwd[PATH_MAX], whole[PATH_MAX * 2];
    if (getcwd(cwd, sizeof cwd) == NULL) return 0;
    snprintf(whole, sizeof whole, "%s/%s", cwd, path);
    return below(whole);
  }
  return fd_below(dirfd);
}

// 0: make the call as usual. 1: make it, then die. -1: fail it with errno set.
static int point(unsigned kind, int applies) {
  if (!(kinds & kind) || !applies) return 0;
  const long n = atomic_fetch_add(&counted, 1) + 1;
  if (fault_at <= 0 || n < fault_at) return 0;
  if (fail_errno != 0) {
    if (fail_once && n != fault_at) return 0;
    errno = fail_errno;
    return -1;
  }
  return n == fault_at ? 1 : 0;
}

static void die(void) {
  raise(SIGKILL);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

#define AROUND(kind, applies, call)     \
  do {                                  \
    const int p = point(kind, applies); \
    if (p < 0) return -1;               \
    __typeof__(call) r = call;          \
    if (p > 0) die();                   \
    return r;                           \
  } while (0)

int unlink(const char* path) {
  AROUND(kRemove, below(path), NEXT(unlink)(path));
}
int unlinkat(int dirfd, const char* path, int flags) {
  AROUND(kRemove, at_below(dirfd, path), NEXT(unlinkat)(dirfd, path, flags));
}
int rmdir(const char* path) {
  AROUND(kRemove, below(path), NEXT(rmdir)(path));
}
int remove(const char* path) {
  AROUND(kRemove, below(path), NEXT(remove)(path));
}
int rename(const char* from, const char* to) {
  AROUND(kRename, below(from) || below(to), NEXT(rename)(from, to));
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  AROUND(kRename, at_below(fromfd, from) || at_below(tofd, to),
         NEXT(renameat)(fromfd, from, tofd, to));
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  AROUND(kRename, at_below(fromfd, from) || at_below(tofd, to),
         NEXT(renameat2)(fromfd, from, tofd, to, flags));
}
ssize_t write(int fd, const void* buf, size_t n) {
  AROUND(kWrite, (kinds & kWrite) && fd_below(fd), NEXT(write)(fd, buf, n));
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  AROUND(kWrite, (kinds & kWrite) && fd_below(fd), NEXT(pwrite)(fd, buf, n, at));
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  AROUND(kWrite, (kinds & kWrite) && fd_below(fd), NEXT(pwrite64)(fd, buf, n, at));
}
int fsync(int fd) {
  AROUND(kFlush, (kinds & kFlush) && fd_below(fd), NEXT(fsync)(fd));
}
int fdatasync(int fd) {
  AROUND(kFlush, (kinds & kFlush) && fd_below(fd), NEXT(fdatasync)(fd));
}
int syncfs(int fd) {
  AROUND(kFlush, (kinds & kFlush) && fd_below(fd), NEXT(syncfs)(fd));
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(kOpen, below(path), NEXT(open)(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(kOpen, below(path), NEXT(open64)(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(kOpen, at_below(dirfd, path), NEXT(openat)(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(kOpen, at_below(dirfd, path), NEXT(openat64)(dirfd, path, flags, mode));
}
int creat(const char* path, mode_t mode) {
  AROUND(kOpen, below(path), NEXT(creat)(path, mode));
}
