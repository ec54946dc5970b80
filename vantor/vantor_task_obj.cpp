#include "vantor/vantor_task_obj.h"

#include "vantor/vantor_class.h"

namespace Vantor {

LTaskObj::LTaskObj(LClass* taskClass)
    : LGenericObj(taskClass), m_context(std::make_unique<LContext>(taskClass ? taskClass->m_machine : nullptr)) {}

LTaskObj::LTaskObj(const LTaskObj& other)
    : LGenericObj(other), m_context(std::make_unique<LContext>(other.m_context ? other.m_context->m_pVM : nullptr)) {}

}  // namespace Vantor
