// Runtime class records of the effect programs: each chains to the custom
// program's class, answers kind tests for its own chain, its parameter
// interface and S3DShaderParameterInterface, and casts to either interface
// give the interface part, as AsObjectPointer does for combined interfaces.
#pragma once
#include "common/mirelgl/gl/mgl_opengl_custom_shader.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"

#define MGL_IMPLEMENT_EFFECT_CLASS(Class, Name, Interface)                                                  \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &MGLOpenGLCustomShader::m_RuntimeClass, nullptr};          \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                        \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                        \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                                 \
    return m_RuntimeClass.IsDerivedFrom(rc) || rc == &Interface::m_RuntimeClass ||                          \
           rc == &S3DShaderParameterInterface::m_RuntimeClass;                                              \
  }                                                                                                        \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                               \
    if (rc == &Interface::m_RuntimeClass || rc == &S3DShaderParameterInterface::m_RuntimeClass)            \
      return static_cast<Interface*>(this)->AsObjectPointer();                                             \
    return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(this) : nullptr;                     \
  }
