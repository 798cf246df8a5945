// fault_points.so: a stand-in for the C library's file-changing calls, loaded with LD_PRELOAD
// into a program under test, that counts those calls and kills the program or fails one of them
// at a chosen point. Only calls on paths (or, for writes, flushes and fchmod, open files) below
// one folder count; a relative path is taken from the working folder or the folder its call names.
//
//   FAULT_POINTS_UNDER   the folder whose calls count (required; nothing counts without it)
//   FAULT_POINTS_CALLS   the kinds of call that count, by name, separated by commas:
//                          remove   unlink, unlinkat, rmdir, remove
//                          rename   rename, renameat, renameat2 (either name below the folder)
//                          write    write, pwrite, pwrite64, copy_file_range (into the file)
//                          flush    fsync, fdatasync, syncfs
//                          syncfs   syncfs alone (a flush of the whole file system)
//                          folder-flush  fsync, fdatasync of an open folder alone
//                          open     open, open64, openat, openat64, creat: every opening
//                          create   the same, only where it may create or change a file (O_CREAT,
//                                   O_WRONLY, O_RDWR, O_TRUNC; creat always)
//                          mkdir    mkdir, mkdirat
//                          symlink  symlink, symlinkat
//                          chmod    chmod, fchmod, fchmodat
//                        A name it does not know ends the program at its start.
//   FAULT_POINTS_AT      the counted call, from 1, at which the fault comes
//   FAULT_POINTS_DO      "kill": the call is made, then the program is killed (SIGKILL);
//                        "errno:N": the call and every counted call after it fail with errno N
//                        and do nothing; "errno-once:N": only that call fails so
//   FAULT_POINTS_MARK    a file made when the counted call FAULT_POINTS_AT is reached, before the
//                        fault: a program that ends without it made fewer counted calls
//   FAULT_POINTS_COUNT   a file where the number of counted calls is written when the program
//                        ends normally
//   FAULT_POINTS_NO_LINKS  an errno number: every link and linkat that makes a name below the
//                        folder fails with it and does nothing, uncounted, as on a file system
//                        without hard links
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
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum {
  kRemove = 1,
  kRename = 2,
  kWrite = 4,
  kFlush = 8,
  kOpen = 16,
  kCreate = 32,
  kMkdir = 64,
  kSymlink = 128,
  kChmod = 256,
  kSyncfs = 512,
  kFolderFlush = 1024,
};

static const struct {
  const char* name;
  unsigned kind;
} kKinds[] = {
    {"remove", kRemove},
    {"rename", kRename},
    {"write", kWrite},
    {"flush", kFlush},
    {"open", kOpen},
    {"create", kCreate},
    {"mkdir", kMkdir},
    {"symlink", kSymlink},
    {"chmod", kChmod},
    {"syncfs", kSyncfs},
    {"folder-flush", kFolderFlush},
};

static const char* under;
static size_t under_len;
static unsigned kinds;
static long fault_at;
static int fail_errno;  // 0: kill
static int fail_once;
static const char* mark_file;
static const char* count_file;
static int link_errno;
static atomic_long counted;

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// The kinds named in `calls`, a list separated by commas.
static unsigned kinds_named(const char* calls) {
  unsigned out = 0;
  while (*calls != '\0') {
    const size_t len = strcspn(calls, ",");
    unsigned kind = 0;
    for (size_t i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
      if (strlen(kKinds[i].name) == len && strncmp(kKinds[i].name, calls, len) == 0)
        kind = kKinds[i].kind;
    }
    if (kind == 0 && len > 0) {
      fprintf(stderr, "fault_points: no kind of call is named '%.*s'\n", (int)len, calls);
      abort();
    }
    out |= kind;
    calls += len;
    if (*calls == ',') ++calls;
  }
  return out;
}

__attribute__((constructor)) static void fault_points_init(void) {
  under = getenv("FAULT_POINTS_UNDER");
  if (under != NULL) {
    under_len = strlen(under);
    while (under_len > 1 && under[under_len - 1] == '/') --under_len;
  }
  const char* calls = getenv("FAULT_POINTS_CALLS");
  if (calls != NULL) kinds = kinds_named(calls);
  const char* at = getenv("FAULT_POINTS_AT");
  fault_at = at != NULL ? atol(at) : 0;
  const char* what = getenv("FAULT_POINTS_DO");
  if (what != NULL && strncmp(what, "errno:", 6) == 0) fail_errno = atoi(what + 6);
  if (what != NULL && strncmp(what, "errno-once:", 11) == 0) {
    fail_errno = atoi(what + 11);
    fail_once = 1;
  }
  mark_file = getenv("FAULT_POINTS_MARK");
  count_file = getenv("FAULT_POINTS_COUNT");
  const char* no_links = getenv("FAULT_POINTS_NO_LINKS");
  if (no_links != NULL) link_errno = atoi(no_links);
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

// The path that the open file `fd` names, into `out`; 0 when it has none.
static int fd_target(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  if (n <= 0) return 0;
  out[n] = '\0';
  return 1;
}

static int fd_below(int fd) {
  char target[PATH_MAX];
  return fd_target(fd, target, sizeof target) && below(target);
}

// Whether `path`, taken from the folder `dirfd` (or the working folder) when it is relative,
// lies below the folder.
static int at_below(int dirfd, const char* path) {
  if (path == NULL) return 0;
  if (path[0] == '/') return below(path);
  char base[PATH_MAX], whole[PATH_MAX * 2];
  if (dirfd == AT_FDCWD ? getcwd(base, sizeof base) == NULL : !fd_target(dirfd, base, sizeof base))
    return 0;
  snprintf(whole, sizeof whole, "%s/%s", base, path);
  return below(whole);
}

static void mark(void) {
  if (mark_file == NULL) return;
  const int fd = NEXT(open)(mark_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// A counted call. 0: make it as usual. 1: make it, then die. -1: fail it with errno set.
static int point(void) {
  const long n = atomic_fetch_add(&counted, 1) + 1;
  if (fault_at <= 0 || n < fault_at) return 0;
  if (n == fault_at) mark();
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

// `applies` is only looked at for a kind that counts.
#define AROUND(kind, applies, call)                            \
  do {                                                         \
    const int p = (kinds & (kind)) && (applies) ? point() : 0; \
    if (p < 0) return -1;                                      \
    __typeof__(call) r = call;                                 \
    if (p > 0) die();                                          \
    return r;                                                  \
  } while (0)

int unlink(const char* path) {
  AROUND(kRemove, at_below(AT_FDCWD, path), NEXT(unlink)(path));
}
int unlinkat(int dirfd, const char* path, int flags) {
  AROUND(kRemove, at_below(dirfd, path), NEXT(unlinkat)(dirfd, path, flags));
}
int rmdir(const char* path) {
  AROUND(kRemove, at_below(AT_FDCWD, path), NEXT(rmdir)(path));
}
int remove(const char* path) {
  AROUND(kRemove, at_below(AT_FDCWD, path), NEXT(remove)(path));
}
int rename(const char* from, const char* to) {
  AROUND(kRename, at_below(AT_FDCWD, from) || at_below(AT_FDCWD, to), NEXT(rename)(from, to));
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
  AROUND(kWrite, fd_below(fd), NEXT(write)(fd, buf, n));
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  AROUND(kWrite, fd_below(fd), NEXT(pwrite)(fd, buf, n, at));
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  AROUND(kWrite, fd_below(fd), NEXT(pwrite64)(fd, buf, n, at));
}
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n,
                        unsigned flags) {
  AROUND(kWrite, fd_below(out), NEXT(copy_file_range)(in, in_at, out, out_at, n, flags));
}
// A flush counts as a flush, and as a folder's when `fd` is a folder.
static int flush_counts(int fd) {
  if (!fd_below(fd)) return 0;
  if (kinds & kFlush) return 1;
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
int fsync(int fd) {
  AROUND(kFlush | kFolderFlush, flush_counts(fd), NEXT(fsync)(fd));
}
int fdatasync(int fd) {
  AROUND(kFlush | kFolderFlush, flush_counts(fd), NEXT(fdatasync)(fd));
}
int syncfs(int fd) {
  AROUND(kFlush | kSyncfs, fd_below(fd), NEXT(syncfs)(fd));
}
int link(const char* from, const char* to) {
  if (link_errno != 0 && at_below(AT_FDCWD, to)) {
    errno = link_errno;
    return -1;
  }
  return NEXT(link)(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  if (link_errno != 0 && at_below(tofd, to)) {
    errno = link_errno;
    return -1;
  }
  return NEXT(linkat)(fromfd, from, tofd, to, flags);
}
int mkdir(const char* path, mode_t mode) {
  AROUND(kMkdir, at_below(AT_FDCWD, path), NEXT(mkdir)(path, mode));
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  AROUND(kMkdir, at_below(dirfd, path), NEXT(mkdirat)(dirfd, path, mode));
}
int symlink(const char* target, const char* path) {
  AROUND(kSymlink, at_below(AT_FDCWD, path), NEXT(symlink)(target, path));
}
int symlinkat(const char* target, int dirfd, const char* path) {
  AROUND(kSymlink, at_below(dirfd, path), NEXT(symlinkat)(target, dirfd, path));
}
int chmod(const char* path, mode_t mode) {
  AROUND(kChmod, at_below(AT_FDCWD, path), NEXT(chmod)(path, mode));
}
int fchmod(int fd, mode_t mode) {
  AROUND(kChmod, fd_below(fd), NEXT(fchmod)(fd, mode));
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  AROUND(kChmod, at_below(dirfd, path), NEXT(fchmodat)(dirfd, path, mode, flags));
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}
// The kinds an opening with `flags` is counted as.
static unsigned opening(int flags) {
  return kOpen | ((flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) ? kCreate : 0);
}
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(opening(flags), at_below(AT_FDCWD, path), NEXT(open)(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(opening(flags), at_below(AT_FDCWD, path), NEXT(open64)(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(opening(flags), at_below(dirfd, path), NEXT(openat)(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  AROUND(opening(flags), at_below(dirfd, path), NEXT(openat64)(dirfd, path, flags, mode));
}
int creat(const char* path, mode_t mode) {
  AROUND(kOpen | kCreate, at_below(AT_FDCWD, path), NEXT(creat)(path, mode));
}
