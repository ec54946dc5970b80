// The script class "Date": one local calendar date and time of day with
// millisecond resolution, converted to and from a time value (milliseconds
// since 1970-01-01 00:00 UTC) with the current time-zone bias.
#pragma once
#include <cstdint>

#include "kavren/ks_class.h"
#include "kavren/ks_object.h"
#include "system/s_date_time.h"

namespace Kavren {

class KSDate : public KSObject {
  ZSL_DECLARE_CLASS(KSDate, KSObject)
 public:
  // The current local date and time.
  explicit KSDate(KSClass* cls);
  // The record as given, day of week included.
  KSDate(KSClass* cls, const MSystem::SDateTime& record);

  MSystem::SDateTime& GetRecord() { return m_date; }
  const MSystem::SDateTime& GetRecord() const { return m_date; }
  // The time value of the record with the current bias.
  int64_t GetTimeValue() const;
  // Sets the record from a time value with the current bias; a time before
  // the epoch in local time still gives a valid time of day (floor
  // division of the days).
  void SetTimeValue(int64_t time);

  bool IsInteger() override;
  bool IsObject() override;
  bool AsInteger(int64_t& value) override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreaterEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreater(KSContext* context, KSObject* operand) override;
  KSObject* OpLessEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpLess(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 private:
  // Compares with the operand when it is a Date (test applied to the
  // difference); false against anything else.
  KSObject* Relation(KSContext* context, KSObject* operand, int32_t which);

  MSystem::SDateTime m_date;
};

// "Date": its prototype object is a KSDate; constructors, compareTo, the
// getters and setters.
class KSDateClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSDateClass(KSClass* cls, const char16_t* name = u"Date", uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
};

// The description the machine registers with the class.
extern const char16_t kDateClassDescription[];

}  // namespace Kavren
