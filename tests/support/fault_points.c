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
//   FAULT_POINTS_GATHER  a number N: each of the first N counted calls waits, before it is made,
//                        until all N have come; a program that never has N of them under way at
//                        once is ended (SIGABRT, its count on standard error) a minute after the
//                        first came, instead of waiting there for ever
//   FAULT_POINTS_NO_LINKS  an errno number: every link and linkat that makes a name below the
//                        folder fails with it and does nothing, uncounted, as on a file system
//                        without hard links
//   FAULT_POINTS_DURABLE a file: the folder is taken as a FUSE disk (statfs and fstatfs say so),
//                        where only a flush of a file or folder (fsync, fdatasync) reaches stable
//                        storage; syncfs and sync do nothing. What the program writes below the
//                        folder, and the names it makes, renames or removes, are followed until
//                        a flush of their file or folder, and every one a power cut would lose is
//                        written to this file, a line each: "renamed unflushed: PATH" for a file
//                        renamed before its bytes were flushed, "unflushed at commit NAME: PATH"
//                        for what is not yet on stable storage when a file is renamed onto a name
//                        FAULT_POINTS_COMMIT gives (but the rename's own two names), "unflushed
//                        at exit: PATH" for what is not when the program ends normally. PATH is
//                        a file, or a folder's path and the name in it. A file whose flush
//                        failed (a fault of this library) stays unflushed until it is removed:
//                        the file system tells a failed write to one flush only
//   FAULT_POINTS_COMMIT  with FAULT_POINTS_DURABLE: the file name (".ovsync", say) whose rename
//                        into place stands for all the program wrote
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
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
static const char* durable_report;
static const char* commit_name;
static long gather_n;
static long gathered;
static pthread_mutex_t gather_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gather_cond = PTHREAD_COND_INITIALIZER;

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
  durable_report = getenv("FAULT_POINTS_DURABLE");
  commit_name = getenv("FAULT_POINTS_COMMIT");
  const char* gather = getenv("FAULT_POINTS_GATHER");
  gather_n = gather != NULL ? atol(gather) : 0;
}

static void durable_at_exit(void);

__attribute__((destructor)) static void fault_points_report(void) {
  durable_at_exit();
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
  if (n <= gather_n) {
    pthread_mutex_lock(&gather_mutex);
    if (++gathered == gather_n) pthread_cond_broadcast(&gather_cond);
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += 60;
    while (gathered < gather_n) {
      if (pthread_cond_timedwait(&gather_cond, &gather_mutex, &limit) == ETIMEDOUT &&
          gathered < gather_n) {
        fprintf(stderr, "fault_points: only %ld of %ld calls came together\n", gathered, gather_n);
        abort();
      }
    }
    pthread_mutex_unlock(&gather_mutex);
  }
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


// ---- The durability model (FAULT_POINTS_DURABLE) ----

// A file whose bytes, or a name in a folder, not yet on stable storage.
struct unflushed {
  dev_t dev;
  ino_t ino;                // the file's, or the folder's
  char name[NAME_MAX + 1];  // the name in the folder; empty for a file's bytes
  char path[PATH_MAX];      // to report it by
  int lost;                 // a flush of the file's bytes failed: no later one brings them back
};
static pthread_mutex_t model = PTHREAD_MUTEX_INITIALIZER;
static struct unflushed* pending;
static size_t n_pending, cap_pending;

static void report(const char* what, const char* path) {
  const int fd = NEXT(open)(durable_report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[PATH_MAX + 256];
  const int n = snprintf(line, sizeof line, "%s: %s\n", what, path);
  if (n > 0) (void)!NEXT(write)(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  close(fd);
}

// `path` from the folder `dirfd` (or the working folder), made whole, into `out`.
static int whole_path(int dirfd, const char* path, char* out, size_t size) {
  if (path == NULL) return 0;
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return 1;
  }
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD ? getcwd(base, sizeof base) == NULL : !fd_target(dirfd, base, sizeof base))
    return 0;
  snprintf(out, size, "%s/%s", base, path);
  return 1;
}

// The folder part of a whole path, and its last name.
static void split_path(const char* whole, char* dir, size_t size, const char** name) {
  const char* slash = strrchr(whole, '/');
  if (slash == NULL || slash == whole) {
    snprintf(dir, size, "/");
  } else {
    snprintf(dir, size, "%.*s", (int)(slash - whole), whole);
  }
  *name = slash == NULL ? whole : slash + 1;
}

static int same(const struct unflushed* u, dev_t dev, ino_t ino, const char* name) {
  return u->dev == dev && u->ino == ino && strcmp(u->name, name) == 0;
}

// Called with the model locked.
static void add_pending(dev_t dev, ino_t ino, const char* name, const char* path) {
  for (size_t i = 0; i < n_pending; ++i) {
    if (same(&pending[i], dev, ino, name)) {
      snprintf(pending[i].path, sizeof pending[i].path, "%s", path);
      return;
    }
  }
  if (n_pending == cap_pending) {
    const size_t cap = cap_pending == 0 ? 64 : 2 * cap_pending;
    struct unflushed* more = realloc(pending, cap * sizeof *more);
    if (more == NULL) return;
    pending = more;
    cap_pending = cap;
  }
  struct unflushed* u = &pending[n_pending++];
  u->dev = dev;
  u->ino = ino;
  u->lost = 0;
  snprintf(u->name, sizeof u->name, "%s", name);
  snprintf(u->path, sizeof u->path, "%s", path);
}

// Everything of (dev, ino): a file's bytes, or all of a folder's names; with `all`, also bytes
// a failed flush lost. Model locked.
static void drop_pending(dev_t dev, ino_t ino, int all) {
  size_t kept = 0;
  for (size_t i = 0; i < n_pending; ++i) {
    if (pending[i].dev == dev && pending[i].ino == ino && (all || !pending[i].lost)) continue;
    pending[kept++] = pending[i];
  }
  n_pending = kept;
}

// The bytes of the open file `fd` changed.
static void wrote(int fd) {
  if (durable_report == NULL) return;
  char target[PATH_MAX];
  struct stat st;
  if (!fd_target(fd, target, sizeof target) || !below(target) || fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return;
  pthread_mutex_lock(&model);
  add_pending(st.st_dev, st.st_ino, "", target);
  pthread_mutex_unlock(&model);
}

// The name at the whole path `whole` was made, renamed or removed.
static void named(const char* whole) {
  if (durable_report == NULL || !below(whole)) return;
  char dir[PATH_MAX];
  const char* name;
  split_path(whole, dir, sizeof dir, &name);
  struct stat st;
  if (stat(dir, &st) != 0) return;
  pthread_mutex_lock(&model);
  add_pending(st.st_dev, st.st_ino, name, whole);
  pthread_mutex_unlock(&model);
}

static void named_at(int dirfd, const char* path) {
  char whole[PATH_MAX * 2];
  if (durable_report != NULL && whole_path(dirfd, path, whole, sizeof whole)) named(whole);
}

// A flush of the open file or folder `fd` succeeded.
static void flushed(int fd) {
  if (durable_report == NULL) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  pthread_mutex_lock(&model);
  drop_pending(st.st_dev, st.st_ino, 0);
  pthread_mutex_unlock(&model);
}

// A flush of the open file `fd` failed. The file system tells a failed write to one flush only
// and marks the pages clean: a later flush that succeeds does not mean the bytes are there.
static void flush_failed(int fd) {
  if (durable_report == NULL) return;
  char target[PATH_MAX];
  struct stat st;
  if (!fd_target(fd, target, sizeof target) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  pthread_mutex_lock(&model);
  add_pending(st.st_dev, st.st_ino, "", target);
  for (size_t i = 0; i < n_pending; ++i) {
    if (same(&pending[i], st.st_dev, st.st_ino, "")) pending[i].lost = 1;
  }
  pthread_mutex_unlock(&model);
}

// What a removal is about to take, so that a file gone with its last name, or a folder gone,
// needs no flush any more.
struct removing {
  int known;
  struct stat st;
};
static struct removing before_remove(int dirfd, const char* path) {
  struct removing r = {0};
  if (durable_report != NULL && fstatat(dirfd, path, &r.st, AT_SYMLINK_NOFOLLOW) == 0) r.known = 1;
  return r;
}
static void removed(const struct removing* r, int dirfd, const char* path) {
  if (durable_report == NULL) return;
  named_at(dirfd, path);
  if (!r->known || !(S_ISDIR(r->st.st_mode) || (S_ISREG(r->st.st_mode) && r->st.st_nlink == 1)))
    return;
  pthread_mutex_lock(&model);
  drop_pending(r->st.st_dev, r->st.st_ino, 1);
  pthread_mutex_unlock(&model);
}

// Before a rename: a file renamed over its target must have its bytes on stable storage, and a
// rename onto the commit name must find all else there too.
static void before_rename(int fromfd, const char* from, int tofd, const char* to) {
  if (durable_report == NULL) return;
  char whole_from[PATH_MAX * 2], whole_to[PATH_MAX * 2];
  if (!whole_path(fromfd, from, whole_from, sizeof whole_from) ||
      !whole_path(tofd, to, whole_to, sizeof whole_to))
    return;
  struct stat st;
  const int file = fstatat(fromfd, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  char from_dir[PATH_MAX], to_dir[PATH_MAX];
  const char *from_name, *to_name;
  split_path(whole_from, from_dir, sizeof from_dir, &from_name);
  split_path(whole_to, to_dir, sizeof to_dir, &to_name);
  const int commit = commit_name != NULL && below(whole_to) && strcmp(to_name, commit_name) == 0;
  struct stat fd_st, td_st;
  const int dirs = stat(from_dir, &fd_st) == 0 && stat(to_dir, &td_st) == 0;
  pthread_mutex_lock(&model);
  for (size_t i = 0; i < n_pending; ++i) {
    const struct unflushed* u = &pending[i];
    if (file && u->name[0] == '\0' && u->dev == st.st_dev && u->ino == st.st_ino)
      report("renamed unflushed", whole_from);
    if (!commit) continue;
    if (dirs && (same(u, fd_st.st_dev, fd_st.st_ino, from_name) ||
                 same(u, td_st.st_dev, td_st.st_ino, to_name)))
      continue;
    char what[NAME_MAX + 64];
    snprintf(what, sizeof what, "unflushed at commit %s", commit_name);
    report(what, u->path);
  }
  pthread_mutex_unlock(&model);
}

static void durable_at_exit(void) {
  if (durable_report == NULL) return;
  pthread_mutex_lock(&model);
  for (size_t i = 0; i < n_pending; ++i) report("unflushed at exit", pending[i].path);
  pthread_mutex_unlock(&model);
}

// As AROUND, with `after` run once the call was made, when the model is on.
#define AROUND_THEN(kind, applies, call, after)                \
  do {                                                         \
    const int p = (kinds & (kind)) && (applies) ? point() : 0; \
    if (p < 0) return -1;                                      \
    __typeof__(call) r = call;                                 \
    if (durable_report != NULL) {                              \
      after;                                                   \
    }                                                          \
    if (p > 0) die();                                          \
    return r;                                                  \
  } while (0)

int unlink(const char* path) {
  const struct removing was = before_remove(AT_FDCWD, path);
  AROUND_THEN(kRemove, at_below(AT_FDCWD, path), NEXT(unlink)(path),
              if (r == 0) removed(&was, AT_FDCWD, path));
}
int unlinkat(int dirfd, const char* path, int flags) {
  const struct removing was = before_remove(dirfd, path);
  AROUND_THEN(kRemove, at_below(dirfd, path), NEXT(unlinkat)(dirfd, path, flags),
              if (r == 0) removed(&was, dirfd, path));
}
int rmdir(const char* path) {
  const struct removing was = before_remove(AT_FDCWD, path);
  AROUND_THEN(kRemove, at_below(AT_FDCWD, path), NEXT(rmdir)(path),
              if (r == 0) removed(&was, AT_FDCWD, path));
}
int remove(const char* path) {
  const struct removing was = before_remove(AT_FDCWD, path);
  AROUND_THEN(kRemove, at_below(AT_FDCWD, path), NEXT(remove)(path),
              if (r == 0) removed(&was, AT_FDCWD, path));
}
int rename(const char* from, const char* to) {
  before_rename(AT_FDCWD, from, AT_FDCWD, to);
  AROUND_THEN(kRename, at_below(AT_FDCWD, from) || at_below(AT_FDCWD, to), NEXT(rename)(from, to),
              if (r == 0) {
                named_at(AT_FDCWD, from);
                named_at(AT_FDCWD, to);
              });
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  before_rename(fromfd, from, tofd, to);
  AROUND_THEN(kRename, at_below(fromfd, from) || at_below(tofd, to),
              NEXT(renameat)(fromfd, from, tofd, to), if (r == 0) {
                named_at(fromfd, from);
                named_at(tofd, to);
              });
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  before_rename(fromfd, from, tofd, to);
  AROUND_THEN(kRename, at_below(fromfd, from) || at_below(tofd, to),
              NEXT(renameat2)(fromfd, from, tofd, to, flags), if (r == 0) {
                named_at(fromfd, from);
                named_at(tofd, to);
              });
}
ssize_t write(int fd, const void* buf, size_t n) {
  AROUND_THEN(kWrite, fd_below(fd), NEXT(write)(fd, buf, n), if (r > 0) wrote(fd));
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  AROUND_THEN(kWrite, fd_below(fd), NEXT(pwrite)(fd, buf, n, at), if (r > 0) wrote(fd));
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  AROUND_THEN(kWrite, fd_below(fd), NEXT(pwrite64)(fd, buf, n, at), if (r > 0) wrote(fd));
}
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n,
                        unsigned flags) {
  AROUND_THEN(kWrite, fd_below(out), NEXT(copy_file_range)(in, in_at, out, out_at, n, flags),
              if (r > 0) wrote(out));
}
// Not counted as writes; they change a file's length, which a power cut may lose as well.
int ftruncate(int fd, off_t length) {
  const int r = NEXT(ftruncate)(fd, length);
  if (r == 0) wrote(fd);
  return r;
}
int ftruncate64(int fd, off64_t length) {
  const int r = NEXT(ftruncate64)(fd, length);
  if (r == 0) wrote(fd);
  return r;
}
// A flush counts as a flush, and as a folder's when `fd` is a folder.
static int flush_counts(int fd) {
  if (!fd_below(fd)) return 0;
  if (kinds & kFlush) return 1;
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}
static int flush_point(int fd) {
  const int p = (kinds & (kFlush | kFolderFlush)) && flush_counts(fd) ? point() : 0;
  if (p < 0) {
    const int e = errno;
    flush_failed(fd);
    errno = e;
  }
  return p;
}
static int flush_around(int fd, int (*real)(int)) {
  const int p = flush_point(fd);
  if (p < 0) return -1;
  const int r = real(fd);
  if (r == 0) flushed(fd);
  if (p > 0) die();
  return r;
}
int fsync(int fd) {
  return flush_around(fd, NEXT(fsync));
}
int fdatasync(int fd) {
  return flush_around(fd, NEXT(fdatasync));
}
// On a FUSE disk (the model's) a flush of the whole file system reaches nothing.
int syncfs(int fd) {
  AROUND(kFlush | kSyncfs, fd_below(fd), durable_report != NULL ? 0 : NEXT(syncfs)(fd));
}
void sync(void) {
  if (durable_report == NULL) NEXT(sync)();
}
#define FUSE_SUPER_MAGIC 0x65735546
int statfs(const char* path, struct statfs* out) {
  const int r = NEXT(statfs)(path, out);
  if (r == 0 && durable_report != NULL && at_below(AT_FDCWD, path)) out->f_type = FUSE_SUPER_MAGIC;
  return r;
}
int statfs64(const char* path, struct statfs64* out) {
  const int r = NEXT(statfs64)(path, out);
  if (r == 0 && durable_report != NULL && at_below(AT_FDCWD, path)) out->f_type = FUSE_SUPER_MAGIC;
  return r;
}
int fstatfs(int fd, struct statfs* out) {
  const int r = NEXT(fstatfs)(fd, out);
  if (r == 0 && durable_report != NULL && fd_below(fd)) out->f_type = FUSE_SUPER_MAGIC;
  return r;
}
int fstatfs64(int fd, struct statfs64* out) {
  const int r = NEXT(fstatfs64)(fd, out);
  if (r == 0 && durable_report != NULL && fd_below(fd)) out->f_type = FUSE_SUPER_MAGIC;
  return r;
}
int link(const char* from, const char* to) {
  if (link_errno != 0 && at_below(AT_FDCWD, to)) {
    errno = link_errno;
    return -1;
  }
  const int r = NEXT(link)(from, to);
  if (r == 0) named_at(AT_FDCWD, to);
  return r;
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  if (link_errno != 0 && at_below(tofd, to)) {
    errno = link_errno;
    return -1;
  }
  const int r = NEXT(linkat)(fromfd, from, tofd, to, flags);
  if (r == 0) named_at(tofd, to);
  return r;
}
int mkdir(const char* path, mode_t mode) {
  AROUND_THEN(kMkdir, at_below(AT_FDCWD, path), NEXT(mkdir)(path, mode),
              if (r == 0) named_at(AT_FDCWD, path));
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  AROUND_THEN(kMkdir, at_below(dirfd, path), NEXT(mkdirat)(dirfd, path, mode),
              if (r == 0) named_at(dirfd, path));
}
int symlink(const char* target, const char* path) {
  AROUND_THEN(kSymlink, at_below(AT_FDCWD, path), NEXT(symlink)(target, path),
              if (r == 0) named_at(AT_FDCWD, path));
}
int symlinkat(const char* target, int dirfd, const char* path) {
  AROUND_THEN(kSymlink, at_below(dirfd, path), NEXT(symlinkat)(target, dirfd, path),
              if (r == 0) named_at(dirfd, path));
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
// What an opening is about to change: a name it makes, bytes it cuts.
struct opening_of {
  int existed;
  struct stat st;
};
static struct opening_of before_open(int dirfd, const char* path, int flags) {
  struct opening_of o = {0};
  if (durable_report != NULL && (flags & (O_CREAT | O_TRUNC)))
    o.existed = fstatat(dirfd, path, &o.st, 0) == 0;
  return o;
}
static void opened(const struct opening_of* o, int dirfd, const char* path, int flags, int fd) {
  if (fd < 0) return;
  if ((flags & O_CREAT) && !o->existed) named_at(dirfd, path);
  if ((flags & O_TRUNC) && o->existed && o->st.st_size > 0) wrote(fd);
}
#define OPEN_AROUND(dirfd, path, flags, call)                                      \
  do {                                                                             \
    const struct opening_of was = before_open(dirfd, path, flags);                 \
    AROUND_THEN(opening(flags), at_below(dirfd, path), call,                       \
                opened(&was, dirfd, path, flags, r));                              \
  } while (0)
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_AROUND(AT_FDCWD, path, flags, NEXT(open)(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_AROUND(AT_FDCWD, path, flags, NEXT(open64)(path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_AROUND(dirfd, path, flags, NEXT(openat)(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  OPEN_AROUND(dirfd, path, flags, NEXT(openat64)(dirfd, path, flags, mode));
}
int creat(const char* path, mode_t mode) {
  const struct opening_of was = before_open(AT_FDCWD, path, O_CREAT | O_TRUNC);
  AROUND_THEN(kOpen | kCreate, at_below(AT_FDCWD, path), NEXT(creat)(path, mode),
              opened(&was, AT_FDCWD, path, O_CREAT | O_TRUNC, r));
}
