#include "vantor/bindings/vantor_holders.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantor_holders_test {

using Vantor::LReference;
using Vantor::Binding::HolderDeletes;
using Vantor::Binding::KeepingHolder;
using Vantor::Binding::OwningHolder;

// What happened to a held object, as it saw it.
struct Record {
  bool destroyed = false;
  int deaths = 0;
  bool keptAtDeath = false;    // the kept reference still lived as the object died
  int usersLeft = 0;           // its users' OnTargetDeleted calls
  bool wholeWhenLeft = false;  // the object was not yet being destroyed then
};

class Held : public MSystem::SObject {
 public:
  Held(Record* record, std::weak_ptr<LReference> kept) : m_record(record), m_kept(std::move(kept)) {}
  ~Held() override {
    m_record->destroyed = true;
    ++m_record->deaths;
    m_record->keptAtDeath = !m_kept.expired();
  }

 private:
  Record* m_record;
  std::weak_ptr<LReference> m_kept;
};

// A user of the held object that hears of its death.
class User : public MSystem::SSyncReference {
 public:
  explicit User(Record* record) : m_record(record) {}
  void OnTargetDeleted() override {
    ++m_record->usersLeft;
    m_record->wholeWhenLeft = !m_record->destroyed;
  }

 private:
  Record* m_record;
};

enum class Kind { kOwnsUsersFirst, kOwnsAtOnce, kKeeps };

TEST(BindingHolders, OwningHoldersDeleteTheirObjectBeforeTheKeptReferenceAndKeepingOnesDeleteNothing) {
  struct Case {
    const char* what;
    Kind kind;
    bool whole;  // an owned object's users leave before it is destroyed
  } const cases[] = {
      {"owning, users first", Kind::kOwnsUsersFirst, true},
      {"owning, at once", Kind::kOwnsAtOnce, false},
      {"keeping", Kind::kKeeps, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record record;
    MSystem::SObject other;  // the script object whose reference is kept
    auto kept = std::shared_ptr<LReference>(new LReference(&other));
    std::weak_ptr<LReference> keptWatch = kept;
    auto* held = new Held(&record, kept);
    User user(&record);
    user.SetReference(held);
    MSystem::SSmartObject* holder = nullptr;
    switch (c.kind) {
      case Kind::kOwnsUsersFirst: holder = new OwningHolder(held, kept); break;
      case Kind::kOwnsAtOnce: holder = new OwningHolder(held, kept, HolderDeletes::kAtOnce); break;
      case Kind::kKeeps: holder = new KeepingHolder(held, kept); break;
    }
    kept.reset();
    EXPECT_FALSE(keptWatch.expired()) << "the holder keeps the other reference";
    {
      LReference script(holder);  // the script object's reference; its end lets the holder go
    }
    EXPECT_TRUE(keptWatch.expired()) << "the kept reference goes with the holder";
    if (c.kind != Kind::kKeeps) {
      EXPECT_EQ(record.deaths, 1);
      EXPECT_TRUE(record.keptAtDeath) << "the kept reference is let go after the object";
      EXPECT_EQ(record.usersLeft, 1);
      EXPECT_EQ(record.wholeWhenLeft, c.whole);
    } else {
      EXPECT_EQ(record.deaths, 0);
      EXPECT_EQ(record.usersLeft, 0);
      EXPECT_EQ(user.GetTarget(), held);
      delete held;  // its owner's delete
      EXPECT_EQ(record.deaths, 1);
    }
    EXPECT_EQ(user.GetTarget(), nullptr);
  }
}

}  // namespace vantor_holders_test
