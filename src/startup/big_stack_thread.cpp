/*
 * Runs a callable on a new pthread with a chosen stack size and reports the outcome as a value.
 * The job record lives on the caller's stack, which holds because the caller joins the thread
 * before it returns.
 */
#include "startup/big_stack_thread.hpp"

#include <pthread.h>

#include <string>

namespace orvane::startup {

namespace {

struct Job {
  const std::function<void()>* work;
  std::string name;
  bool threw = false;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux takes at most 15 characters and refuses a longer name outright.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    (*job->work)();
  } catch (...) {
    // An exception that left the thread's start function would end the process.
    job->threw = true;
  }
  return nullptr;
}

}  // namespace

BigStackResult run_on_big_stack(std::string_view thread_name, std::size_t stack_bytes,
                                const std::function<void()>& work) {
  Job job{&work, std::string(thread_name)};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return BigStackResult::thread_failed;
  // A size the system refuses, such as one below its minimum, starts no thread at all.
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread{};
  const bool started = sized && pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return BigStackResult::thread_failed;
  pthread_join(thread, nullptr);
  return job.threw ? BigStackResult::threw : BigStackResult::done;
}

}  // namespace orvane::startup
