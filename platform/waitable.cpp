/*
 * Lets threads wait on events, mutexes, semaphores, threads, processes and message queues through
 * handles, with one process-wide lock over all their state. Objects are counted: handles and waits
 * in progress hold references, and the last one released destroys the object. A change of state
 * notifies the threads listed on the object; they try again under the lock to take it, and sleep
 * on if another was quicker. A record per thread keeps its condition variable, the mutexes it owns
 * and its queue, and is wound up when the thread ends. Names are looked up in a map, and for
 * mutexes also across processes through locked files.
 */
#include "platform/waitable.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/handle_table.h"
#include "platform/process.h"
#include "platform/waitable_object.h"

namespace platform {
namespace detail {

namespace {

// The tables below are never destroyed: threads that are still running when
// the process exits (a parked stock worker, a line job finishing its last
// step) keep taking the lock and looking up handles while static
// destruction goes on, and must not find freed memory. Each is built in
// place at static initialisation (constant initialisation where the type
// allows, as before) and its destructor is never called.
template <typename T>
union Immortal {
  // A union leaves the destruction of its member to its own destructor, which is empty here; a
  // struct would destroy the member regardless.
  constexpr Immortal() : value() {}
  ~Immortal() {}
  T value;
};

Immortal<std::mutex> g_lockStore;
std::mutex& g_lock = g_lockStore.value;

// Handle table (handle_table.h): a closed handle is never handed out
// again, so it finds nothing however many objects come after it. Built on
// first use (a handle may be made during static initialisation) and, like
// the tables above, never destroyed.
HandleTable<Object*>& Handles() {
  static auto* handles = new HandleTable<Object*>(HandleKind::waitable);
  return *handles;
}

// Named objects of this process by name, and message queues by thread ID
// (neither owning).
Immortal<std::map<std::string, Object*>> g_namesStore;
// DestroyObject takes an object out of both maps before deleting it, so an entry found under the
// lock points to a living object.
Immortal<std::map<uint32_t, Object*>> g_queuesStore;
std::map<std::string, Object*>& g_names = g_namesStore.value;
std::map<uint32_t, Object*>& g_queues = g_queuesStore.value;

// The key is there for its destructor, which runs at thread exit. Lookups go through t_record, a
// plain pointer that has no destructor of its own.
pthread_key_t g_recordKey;
pthread_once_t g_recordKeyOnce = PTHREAD_ONCE_INIT;
thread_local ThreadRecord* t_record = nullptr;

void DestroyThreadRecord(void* p);
void CreateRecordKey() { pthread_key_create(&g_recordKey, DestroyThreadRecord); }

// The lock is held. Each mutex becomes free but marked, so the next thread to take it gets
// WAIT_ABANDONED once and knows that the guarded data may be half changed.
void AbandonOwnedMutexes(ThreadRecord* record) {
  for (Object* m : record->ownedMutexes) {
    m->owner = nullptr;
    m->recursion = 0;
    m->abandoned = true;
    WakeWaiters(m);
  }
  record->ownedMutexes.clear();
}

// The lock is held. This may run twice for a thread, from FinishCurrentThread and again from the
// key's destructor; the second run finds no mutexes and no queue, so nothing is released twice.
void FinishRecordLocked(ThreadRecord* record) {
  AbandonOwnedMutexes(record);
  if (Object* queue = record->queue) {
    record->queue = nullptr;
    CloseQueueLocked(queue);
    ReleaseRef(queue);
  }
}

void DestroyThreadRecord(void* p) {
  auto* record = static_cast<ThreadRecord*>(p);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    FinishRecordLocked(record);
  }
  // Code that runs later in the exiting thread and needs a record then makes a new one instead of
  // using the deleted one.
  if (t_record == record) t_record = nullptr;
  delete record;
}

// ---- name-lock files ----
//
// A named mutex is found across processes through a file per name: every
// process that has the mutex open holds a shared lock on its file; a
// creator is the one that got an exclusive lock first. The last process to
// let go removes the file; a process that locked a file which was removed
// meanwhile sees another inode at the path and starts again.

bool PrivateFolder(const std::string& path) {
  // An existing folder is fine if it passes the checks below. lstat does not follow a symbolic
  // link, so a link fails S_ISDIR; mode 0755 fails too, as 0755 & 077 is 055.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// Processes find each other's names only when they arrive at the same folder. The one under /tmp
// is used when the runtime folder is not set, not absolute or not usable.
bool NameLockFolder(std::string* folder) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    *folder = std::string(runtime) + "/quillon";
    if (PrivateFolder(*folder)) return true;
  }
  *folder = "/tmp/quillon-" + std::to_string(getuid());
  return PrivateFolder(*folder);
}

// These locks belong to the open file description, not to the process, so closing one descriptor
// leaves a lock held through another open of the same file in place. Start and length 0 cover the
// whole file. On failure errno is left for the caller to tell a held lock from an error.
bool SetFileLock(int fd, short type, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool IsSameFile(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens and share-locks the file of a name; -1 on failure.
int OpenNameLock(const std::string& path, bool* existed) {
  // Another lap is needed only when the file was removed between the open and the lock; the bound
  // keeps constant removal from looping forever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // Getting the exclusive lock at once means nobody else holds the file, so this caller is the
    // creator. A file left by a process that died carries no lock and counts as new.
    bool created = SetFileLock(fd, F_WRLCK, false);
    if (!created && (errno != EAGAIN && errno != EACCES)) {
      close(fd);
      return -1;
    }
    // Waits while a creator still holds the exclusive lock. Example: A gets exclusive and lowers
    // it to shared, existed false; B is refused exclusive, gets shared here, existed true.
    if (!created && !SetFileLock(fd, F_RDLCK, true)) {
      close(fd);
      return -1;
    }
    // The lock may have been won on a file that its last user had just unlinked. Newcomers would
    // open a different file at the path, so such a lock would keep nobody out.
    if (IsSameFile(fd, path)) {
      // Lowering a record lock from exclusive to shared is atomic, so no
      // other process can take the creator's part in between.
      if (created && !SetFileLock(fd, F_RDLCK, false)) {
        close(fd);
        return -1;
      }
      *existed = !created;
      return fd;
    }
    close(fd);
  }
  return -1;
}

void CloseNameLock(int fd, const std::string& path) {
  // The exclusive lock succeeds only when no one else has the file locked. The unlink comes before
  // the close that drops the lock, so whoever was waiting for it then sees the changed inode and
  // starts again.
  if (SetFileLock(fd, F_WRLCK, false) && IsSameFile(fd, path)) unlink(path.c_str());
  close(fd);
}

std::string NameLockPath(const char* kindPrefix, const std::string& name) {
  std::string folder;
  if (!NameLockFolder(&folder)) return std::string();
  return folder + "/" + NameLockFileName(kindPrefix, name);
}

// Runs under the lock when the last reference goes. Each list or map that points to the object
// must let go of it before the delete.
void DestroyObject(Object* object) {
  if (object->kind == ObjectKind::Mutex && object->owner) {
    auto& owned = object->owner->ownedMutexes;
    for (size_t i = 0; i < owned.size(); ++i)
      if (owned[i] == object) {
        owned.erase(owned.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
  }
  if (object->kind == ObjectKind::Queue) {
    auto it = g_queues.find(object->id);
    // The entry is erased only if it is still this object's: a newer queue may have replaced it
    // under the same thread ID.
    if (it != g_queues.end() && it->second == object) g_queues.erase(it);
  }
  if (!object->name.empty()) {
    auto it = g_names.find(object->name);
    if (it != g_names.end() && it->second == object) g_names.erase(it);
    if (object->nameLockFd >= 0) CloseNameLock(object->nameLockFd, NameLockPath("mutex-", object->name));
  }
  delete object;
}

// -1 when the object cannot be taken now; else the wait result of taking it.
int TryTake(Object* object, ThreadRecord* self) {
  // Taking changes the state: an auto-reset event is cleared, a semaphore counts down, a mutex
  // gets its owner and a queue loses its new-input mark. Manual-reset events and ended threads or
  // processes stay signalled for everyone.
  switch (object->kind) {
    case ObjectKind::Event:
      if (!object->signalled) return -1;
      if (!object->manualReset) object->signalled = false;
      return WAIT_SIGNALLED;
    case ObjectKind::Mutex:
      if (object->owner == self) {
        // At the highest count one more take fails, as wrapping to 0 would break the count that
        // ReleaseMutex relies on.
        if (object->recursion == 0xFFFFFFFFu) return WAIT_FAILED;
        ++object->recursion;
        return WAIT_SIGNALLED;
      }
      if (object->owner) return -1;
      object->owner = self;
      object->recursion = 1;
      self->ownedMutexes.push_back(object);
      if (object->abandoned) {
        object->abandoned = false;
        return WAIT_ABANDONED;
      }
      return WAIT_SIGNALLED;
    case ObjectKind::Semaphore:
      if (object->count <= 0) return -1;
      --object->count;
      return WAIT_SIGNALLED;
    case ObjectKind::Thread:
    case ObjectKind::Process:
      return object->ended ? int{WAIT_SIGNALLED} : -1;
    case ObjectKind::Queue:
      if (!object->newInput) return -1;
      object->newInput = false;
      return WAIT_SIGNALLED;
  }
  return WAIT_FAILED;
}

WaitResult WaitImpl(const Handle* handles, size_t count, uint32_t milliseconds, size_t* index, bool withQueue) {
  // Waiting on no handles at all makes sense only when the queue is waited on too.
  if (count > kMaxWaitObjects || (count > 0 && !handles) || (count == 0 && !withQueue)) return WAIT_FAILED;
  std::unique_lock<std::mutex> lock(g_lock);
  Object* objects[kMaxWaitObjects + 1];
  for (size_t i = 0; i < count; ++i) {
    objects[i] = LookupHandle(handles[i]);
    if (!objects[i]) {
      for (size_t j = 0; j < i; ++j) ReleaseRef(objects[j]);
      return WAIT_FAILED;
    }
    // The reference keeps the object alive while this thread sleeps without the lock, even if
    // another thread closes the handle meanwhile.
    AddRef(objects[i]);
  }
  size_t listed = count;
  Object* queue = nullptr;
  if (withQueue) {
    queue = CurrentQueue(true);
    AddRef(queue);
    objects[listed++] = queue;
  }
  ThreadRecord* self = CurrentThreadRecord();
  Deadline deadline;
  bool limited = DeadlineAfter(milliseconds, &deadline);
  WaitResult result = WAIT_TIMED_OUT;
  size_t taken = 0;
  for (;;) {
    int r = -1;
    // Tries in order and stops at the first success, so the lowest index wins and the state of the
    // others is left alone.
    for (size_t i = 0; i < count && r < 0; ++i)
      if ((r = TryTake(objects[i], self)) >= 0) taken = i;
    if (r < 0 && queue && queue->newInput) {
      queue->newInput = false;
      r = WAIT_SIGNALLED;
      // With 3 handles, index 3 means new input in the queue. Handles go first; the queue is
      // looked at only when none could be taken.
      taken = count;
    }
    if (r >= 0) {
      result = static_cast<WaitResult>(r);
      break;
    }
    // Checked after the attempt, so a timeout of 0 still takes an object that is ready, and a
    // signal arriving right at the deadline is not lost.
    if (limited && std::chrono::steady_clock::now() >= deadline) break;
    SleepOn(lock, objects, listed, limited ? &deadline : nullptr);
  }
  for (size_t i = 0; i < listed; ++i) ReleaseRef(objects[i]);
  // After a timeout this stores 0, so the index means something only with a result that says an
  // object was taken.
  if (index) *index = taken;
  return result;
}

// Takes over fresh: it is either entered under the name or deleted. Finding the name already used
// by another kind of object gives kNoHandle.
Handle CreateNamedObject(Object* fresh, const char* ansiName, bool* existed, const char* lockPrefix) {
  std::string name = ansiName;
  // The session prefixes of the Windows object namespace mean nothing here.
  for (const char* prefix : {"Global\\", "Local\\"})
    if (name.rfind(prefix, 0) == 0) name.erase(0, strlen(prefix));
  // A name that was nothing but a prefix, such as "Global\", ends up here.
  if (name.empty()) {
    delete fresh;
    return kNoHandle;
  }
  const ObjectKind kind = fresh->kind;
  int fd = -1;
  bool existedElsewhere = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_names.find(name);
    if (it != g_names.end()) {
      delete fresh;
      if (it->second->kind != kind) return kNoHandle;
      AddRef(it->second);
      if (existed) *existed = true;
      return AddHandle(it->second);
    }
  }
  // Opening the file can block on another process, so it is done without the lock. That is why the
  // name must be looked up a second time afterwards.
  if (lockPrefix) {
    std::string path = NameLockPath(lockPrefix, name);
    if (path.empty() || (fd = OpenNameLock(path, &existedElsewhere)) < 0) {
      delete fresh;
      return kNoHandle;
    }
  }
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_names.find(name);
  if (it != g_names.end()) {
    // Another thread of this process made it meanwhile; its file lock
    // stands for the process.
    if (fd >= 0) close(fd);
    delete fresh;
    if (it->second->kind != kind) return kNoHandle;
    AddRef(it->second);
    if (existed) *existed = true;
    return AddHandle(it->second);
  }
  fresh->name = name;
  fresh->nameLockFd = fd;
  if (existedElsewhere) {
    // Whoever made it decided its first owner; this process takes nothing.
    fresh->owner = nullptr;
    fresh->recursion = 0;
  } else if (fresh->kind == ObjectKind::Mutex && fresh->recursion > 0) {
    // A recursion above 0 is how CreateNamedMutex passes on the wish for first ownership; the
    // owner and its list are filled in only now, under the lock.
    fresh->owner = CurrentThreadRecord();
    fresh->owner->ownedMutexes.push_back(fresh);
  }
  g_names[name] = fresh;
  if (existed) *existed = existedElsewhere;
  return AddHandle(fresh);
}

}  // namespace

std::mutex& Lock() { return g_lock; }

// The handle takes over a reference the caller already has; none is added here. The caller holds
// the lock.
Handle AddHandle(Object* object) { return Handles().Add(object); }

// A null kind accepts any object. The pointer is borrowed: without AddRef it may be used only
// while the lock is held.
Object* LookupHandle(Handle handle, const ObjectKind* kind) {
  Object** object = Handles().Find(handle);
  if (!object || (kind && (*object)->kind != *kind)) return nullptr;
  return *object;
}

void AddRef(Object* object) { ++object->refs; }

void ReleaseRef(Object* object) {
  if (--object->refs == 0) DestroyObject(object);
}

// Each condition variable belongs to one thread, so this wakes all waiters. With three threads on
// an auto-reset event, one takes it and two go back to sleep.
void WakeWaiters(Object* object) {
  for (std::condition_variable* cv : object->waiters) cv->notify_one();
}

void MarkEnded(Object* object, uint32_t exitCode) {
  object->exitCode = exitCode;
  object->ended = true;
  WakeWaiters(object);
}

ThreadRecord* CurrentThreadRecord() {
  if (!t_record) {
    pthread_once(&g_recordKeyOnce, CreateRecordKey);
    t_record = new ThreadRecord;
    t_record->threadId = static_cast<uint32_t>(CurrentThreadId());
    // pthreads calls the destructor at thread exit only for a non-null value, so this line is what
    // gets the record freed.
    pthread_setspecific(g_recordKey, t_record);
  }
  return t_record;
}

// Called with the lock held, as it writes g_queues. The record keeps the queue's first reference
// until FinishRecordLocked gives it up.
Object* CurrentQueue(bool create) {
  ThreadRecord* self = CurrentThreadRecord();
  if (!self->queue && create) {
    self->queue = new Object(ObjectKind::Queue);
    self->queue->id = self->threadId;
    g_queues[self->threadId] = self->queue;
  }
  return self->queue;
}

Object* FindQueue(uint32_t threadId) {
  auto it = g_queues.find(threadId);
  return it == g_queues.end() ? nullptr : it->second;
}

// False means no deadline, and then *deadline is not written. The steady clock keeps the wait
// right when the system time is changed.
bool DeadlineAfter(uint32_t milliseconds, Deadline* deadline) {
  if (milliseconds == kInfinite) return false;
  *deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return true;
}

void SleepOn(std::unique_lock<std::mutex>& lock, Object* const* objects, size_t count, const Deadline* deadline) {
  std::condition_variable* cv = &CurrentThreadRecord()->wake;
  // Listed while the lock is still held, and the wait releases the lock atomically, so no wake can
  // slip in between. Callers must check their condition again, since a wait may also end without a
  // notification.
  for (size_t i = 0; i < count; ++i) objects[i]->waiters.push_back(cv);
  if (deadline)
    cv->wait_until(lock, *deadline);
  else
    cv->wait(lock);
  // Removes one entry per listed object. An object given twice was entered twice, and each of its
  // two turns takes one out.
  for (size_t i = 0; i < count; ++i) {
    auto& w = objects[i]->waiters;
    for (size_t j = 0; j < w.size(); ++j)
      if (w[j] == cv) {
        w.erase(w.begin() + static_cast<ptrdiff_t>(j));
        break;
      }
  }
}

// Gives up the thread's mutexes and queue before the thread is really gone; the record itself
// stays until the key's destructor deletes it.
void FinishCurrentThread() {
  if (!t_record) return;
  std::lock_guard<std::mutex> lock(g_lock);
  FinishRecordLocked(t_record);
}

std::string NameLockFileName(const char* kindPrefix, const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = kindPrefix;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    // "My App" becomes "My%20App". The percent sign is escaped as well, so two different names
    // cannot end up alike.
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // Long names are cut to 180 characters plus "~" and 16 hex digits, 197 in all. The hash tells
  // apart names that share their beginning; "~" does not occur in an escaped name.
  if (out.size() > 200) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the whole name
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001B3ull;
    out.resize(180);
    out += '~';
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 15];
  }
  return out;
}

}  // namespace detail

using namespace detail;

Handle CreateEvent(bool manualReset, bool initialState) {
  auto* object = new Object(ObjectKind::Event);
  object->manualReset = manualReset;
  object->signalled = initialState;
  std::lock_guard<std::mutex> lock(Lock());
  return AddHandle(object);
}

Handle CreateNamedEvent(const char* ansiName, bool manualReset, bool initialState, bool* existed) {
  if (existed) *existed = false;
  if (!ansiName || !*ansiName) return CreateEvent(manualReset, initialState);
  auto* object = new Object(ObjectKind::Event);
  object->manualReset = manualReset;
  object->signalled = initialState;
  return CreateNamedObject(object, ansiName, existed, nullptr);
}

bool SetEvent(Handle event) {
  static const ObjectKind kind = ObjectKind::Event;
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(event, &kind);
  if (!object) return false;
  // Setting an event that is already set changes nothing: two calls before a wait let an
  // auto-reset event release one waiter, not two.
  object->signalled = true;
  WakeWaiters(object);
  return true;
}

bool ResetEvent(Handle event) {
  static const ObjectKind kind = ObjectKind::Event;
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(event, &kind);
  if (!object) return false;
  object->signalled = false;
  return true;
}

// Only looks; unlike a wait it does not clear an auto-reset event.
bool IsEventSet(Handle event) {
  static const ObjectKind kind = ObjectKind::Event;
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(event, &kind);
  return object && object->signalled;
}

Handle CreateMutex(bool initialOwner) {
  auto* object = new Object(ObjectKind::Mutex);
  std::lock_guard<std::mutex> lock(Lock());
  if (initialOwner) {
    object->owner = CurrentThreadRecord();
    object->recursion = 1;
    object->owner->ownedMutexes.push_back(object);
  }
  return AddHandle(object);
}

Handle CreateNamedMutex(const char* ansiName, bool initialOwner, bool* existed) {
  if (existed) *existed = false;
  if (!ansiName || !*ansiName) return CreateMutex(initialOwner);
  auto* object = new Object(ObjectKind::Mutex);
  object->recursion = initialOwner ? 1 : 0;  // taken up by CreateNamedObject
  return CreateNamedObject(object, ansiName, existed, "mutex-");
}

bool ReleaseMutex(Handle mutex) {
  static const ObjectKind kind = ObjectKind::Mutex;
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(mutex, &kind);
  // Only the owning thread may release. A mutex taken twice needs two releases before the others
  // are woken.
  if (!object || !object->owner || object->owner != CurrentThreadRecord()) return false;
  if (--object->recursion == 0) {
    auto& owned = object->owner->ownedMutexes;
    for (size_t i = 0; i < owned.size(); ++i)
      if (owned[i] == object) {
        owned.erase(owned.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    object->owner = nullptr;
    WakeWaiters(object);
  }
  return true;
}

Handle CreateSemaphore(int32_t initialCount, int32_t maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return kNoHandle;
  auto* object = new Object(ObjectKind::Semaphore);
  object->count = initialCount;
  object->maximum = maximumCount;
  std::lock_guard<std::mutex> lock(Lock());
  return AddHandle(object);
}

bool ReleaseSemaphore(Handle semaphore, int32_t releaseCount, int32_t* previousCount) {
  static const ObjectKind kind = ObjectKind::Semaphore;
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(semaphore, &kind);
  // The difference cannot overflow as count + releaseCount could. With maximum 5 and count 3,
  // releasing 2 works, while releasing 3 fails and adds nothing.
  if (!object || releaseCount <= 0 || releaseCount > object->maximum - object->count) return false;
  if (previousCount) *previousCount = object->count;
  object->count += releaseCount;
  WakeWaiters(object);
  return true;
}

// Both handles share one object and its state; it lives on until each of them is closed.
Handle DuplicateHandle(Handle handle) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(handle);
  if (!object) return kNoHandle;
  AddRef(object);
  return AddHandle(object);
}

bool CloseHandle(Handle handle) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = nullptr;
  // The handle is invalid from here on, but waits already under way hold their own references and
  // carry on.
  if (!Handles().Remove(handle, &object)) return false;
  ReleaseRef(object);
  return true;
}

WaitResult WaitForOne(Handle handle, uint32_t milliseconds) {
  return WaitImpl(&handle, 1, milliseconds, nullptr, false);
}

WaitResult WaitForAny(const Handle* handles, size_t count, uint32_t milliseconds, size_t* index) {
  return WaitImpl(handles, count, milliseconds, index, false);
}

WaitResult WaitForAnyOrMessage(const Handle* handles, size_t count, uint32_t milliseconds, size_t* index) {
  return WaitImpl(handles, count, milliseconds, index, true);
}

bool GetExitCode(Handle handle, uint32_t* exitCode) {
  std::lock_guard<std::mutex> lock(Lock());
  Object* object = LookupHandle(handle);
  // Two kinds are allowed, so the check is made here and not by LookupHandle. It does not ask
  // whether the object has ended; wait for that first.
  if (!object || (object->kind != ObjectKind::Thread && object->kind != ObjectKind::Process)) return false;
  if (exitCode) *exitCode = object->exitCode;
  return true;
}

}  // namespace platform
