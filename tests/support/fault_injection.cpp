// Loaded with LD_PRELOAD into a child that a test starts: counts the calls that change files
// below ORVANE_FAULT_UNDER (creating, writing, flushing, renaming, removing) and, at the call
// numbered ORVANE_FAULT_AT (from 1), ends the process with SIGKILL (ORVANE_FAULT=kill) or fails
// that one call with EIO or ENOSPC (ORVANE_FAULT=EIO, ORVANE_FAULT=ENOSPC). Before it acts it
// creates the file ORVANE_FAULT_MARK, so that the test knows the point was reached; a run that
// ends without it made fewer such calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Atomic, so that threads calling at once each take a number of their own and at most one of them
// meets ORVANE_FAULT_AT.
std::atomic<long> g_calls{0};

// RTLD_NEXT skips this library and finds the next definition; a wrapper that called its own name
// would recurse for ever. The cast is unchecked, so F must match the signature of `name`.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A pipe or socket gives text such as `pipe:[81]`, which starts with no folder's path, so writes
// to it are not counted. A failed lookup gives an empty string.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  // readlink adds no terminator, so the length has to come from `n`.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Joins text only, without resolving links or dots: `a/../b` from /t becomes /t/a/../b, and is
// compared in that form.
std::string at_path(int dirfd, const char* name) {
  if (name == nullptr) return {};
  if (name[0] == '/') return name;
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
  } else {
    base = fd_path(dirfd);
  }
  return base + "/" + name;
}

// The test for an empty value matters: an empty prefix would match every path.
bool watched(const std::string& path) {
  const char* under = std::getenv("ORVANE_FAULT_UNDER");
  return under != nullptr && *under != '\0' && path.rfind(under, 0) == 0;
}

void mark() {
  const char* file = std::getenv("ORVANE_FAULT_MARK");
  if (file == nullptr) return;
  using Open = int (*)(const char*, int, ...);
  // The real open, because the wrapper below could count the mark itself and come back into
  // fault().
  static const Open open_real = real<Open>("open");
  const int fd = open_real(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Whether this call is to fail; with `kill` the process ends here.
bool fault(const std::string& path) {
  // Comes before the counter, so calls elsewhere use up no numbers.
  if (!watched(path)) return false;
  const char* at = std::getenv("ORVANE_FAULT_AT");
  // fetch_add returns the old value: with ORVANE_FAULT_AT=3 the third call gets 2, and 2 + 1
  // matches. Later calls go through again.
  if (at == nullptr || g_calls.fetch_add(1) + 1 != std::atol(at)) return false;
  // Has to precede the kill, since nothing runs after SIGKILL.
  mark();
  const char* what = std::getenv("ORVANE_FAULT");
  // An unset ORVANE_FAULT means kill, which also keeps null from the strcmp below.
  if (what == nullptr || std::strcmp(what, "kill") == 0) {
    ::kill(::getpid(), SIGKILL);
    ::pause();
  }
  // Set after mark(), whose own calls may change errno. Any text but ENOSPC gives EIO.
  errno = std::strcmp(what, "ENOSPC") == 0 ? ENOSPC : EIO;
  return true;
}

// An opening just for reading has none of these bits and takes no number.
bool changes(int flags) {
  return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0;
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

// As in the wrappers below, the fault comes before the real call, so the chosen call leaves the
// disk as it was, whether it is killed or failed.
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (changes(flags) && fault(at_path(AT_FDCWD, path))) return -1;
  static const auto f = real<int (*)(const char*, int, ...)>("open");
  return f(path, flags, mode);
}

// A separate symbol in the C library, so calls to it would pass by the wrapper of open.
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (changes(flags) && fault(at_path(AT_FDCWD, path))) return -1;
  static const auto f = real<int (*)(const char*, int, ...)>("open64");
  return f(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (changes(flags) && fault(at_path(dirfd, path))) return -1;
  static const auto f = real<int (*)(int, const char*, int, ...)>("openat");
  return f(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (changes(flags) && fault(at_path(dirfd, path))) return -1;
  static const auto f = real<int (*)(int, const char*, int, ...)>("openat64");
  return f(dirfd, path, flags, mode);
}

// Counted before its result is known: a mkdir that would end in EEXIST takes a number too.
int mkdir(const char* path, mode_t mode) {
  if (fault(at_path(AT_FDCWD, path))) return -1;
  static const auto f = real<int (*)(const char*, mode_t)>("mkdir");
  return f(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (fault(at_path(dirfd, path))) return -1;
  static const auto f = real<int (*)(int, const char*, mode_t)>("mkdirat");
  return f(dirfd, path, mode);
}

// The new name alone decides, and a rename takes one number: moving a file out of the folder is
// not counted, moving one in is.
int rename(const char* from, const char* to) {
  if (fault(at_path(AT_FDCWD, to))) return -1;
  static const auto f = real<int (*)(const char*, const char*)>("rename");
  return f(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  if (fault(at_path(tofd, to))) return -1;
  static const auto f = real<int (*)(int, const char*, int, const char*)>("renameat");
  return f(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  if (fault(at_path(tofd, to))) return -1;
  static const auto f = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return f(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
  if (fault(at_path(AT_FDCWD, path))) return -1;
  static const auto f = real<int (*)(const char*)>("unlink");
  return f(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (fault(at_path(dirfd, path))) return -1;
  static const auto f = real<int (*)(int, const char*, int)>("unlinkat");
  return f(dirfd, path, flags);
}

int rmdir(const char* path) {
  if (fault(at_path(AT_FDCWD, path))) return -1;
  static const auto f = real<int (*)(const char*)>("rmdir");
  return f(path);
}

// `path` is the link being made; `target` is just the text stored in it and plays no part in the
// count.
int symlink(const char* target, const char* path) {
  if (fault(at_path(AT_FDCWD, path))) return -1;
  static const auto f = real<int (*)(const char*, const char*)>("symlink");
  return f(target, path);
}

int symlinkat(const char* target, int dirfd, const char* path) {
  if (fault(at_path(dirfd, path))) return -1;
  static const auto f = real<int (*)(const char*, int, const char*)>("symlinkat");
  return f(target, dirfd, path);
}

// Each call takes a number, so a file written in three pieces offers three points to stop at. A
// failed call writes none of its bytes.
ssize_t write(int fd, const void* data, size_t size) {
  if (fault(fd_path(fd))) return -1;
  static const auto f = real<ssize_t (*)(int, const void*, size_t)>("write");
  return f(fd, data, size);
}

// Reading from a watched file changes nothing, so `in` is not looked at.
ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t size,
                        unsigned flags) {
  if (fault(fd_path(out))) return -1;
  static const auto f =
      real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  return f(in, in_off, out, out_off, size, flags);
}

int fchmod(int fd, mode_t mode) {
  if (fault(fd_path(fd))) return -1;
  static const auto f = real<int (*)(int, mode_t)>("fchmod");
  return f(fd, mode);
}

// A kill here skips the flush, but bytes already written stay with the kernel: it shows a process
// dying, not a power cut.
int fsync(int fd) {
  if (fault(fd_path(fd))) return -1;
  static const auto f = real<int (*)(int)>("fsync");
  return f(fd);
}

int fdatasync(int fd) {
  if (fault(fd_path(fd))) return -1;
  static const auto f = real<int (*)(int)>("fdatasync");
  return f(fd);
}

// Counted by the path of `fd`, though the real call flushes the whole file system that holds it.
int syncfs(int fd) {
  if (fault(fd_path(fd))) return -1;
  static const auto f = real<int (*)(int)>("syncfs");
  return f(fd);
}

}  // extern "C"
