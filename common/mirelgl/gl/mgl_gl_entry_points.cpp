#include "common/mirelgl/gl/mgl_gl_entry_points.h"

#include <cstring>

#include "common/mirelgl/gl/mgl_opengl_options.h"

namespace MirelGL {
bool g_glHasMultitexture = false;
bool g_glHasBufferObjects = false;
bool g_glHasFixedPoint = false;
bool g_glHasFrameBuffers = false;
bool g_glHasShaderPrograms = false;
bool g_glHasProgramBinary = false;
bool g_glHasVertexArrays = false;
bool g_glHasInstancing = false;
bool g_glHasCompute = false;

void (*glActiveTexture)(GLenum texture) = nullptr;
void (*glClientActiveTexture)(GLenum texture) = nullptr;
void (*glCompressedTexImage1D)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLint border, GLsizei imageSize, const void *data) = nullptr;
void (*glCompressedTexImage2D)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border, GLsizei imageSize, const void *data) = nullptr;
void (*glCompressedTexImage3D)(GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLsizei imageSize, const void *data) = nullptr;
void (*glCompressedTexSubImage1D)(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLsizei imageSize, const void *data) = nullptr;
void (*glCompressedTexSubImage2D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLsizei imageSize, const void *data) = nullptr;
void (*glCompressedTexSubImage3D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLsizei imageSize, const void *data) = nullptr;
void (*glGetCompressedTexImage)(GLenum target, GLint lod, void *img) = nullptr;
void (*glLoadTransposeMatrixd)(const GLdouble m[16]) = nullptr;
void (*glLoadTransposeMatrixf)(const GLfloat m[16]) = nullptr;
void (*glMultTransposeMatrixd)(const GLdouble m[16]) = nullptr;
void (*glMultTransposeMatrixf)(const GLfloat m[16]) = nullptr;
void (*glMultiTexCoord1d)(GLenum target, GLdouble s) = nullptr;
void (*glMultiTexCoord1dv)(GLenum target, const GLdouble *v) = nullptr;
void (*glMultiTexCoord1f)(GLenum target, GLfloat s) = nullptr;
void (*glMultiTexCoord1fv)(GLenum target, const GLfloat *v) = nullptr;
void (*glMultiTexCoord1i)(GLenum target, GLint s) = nullptr;
void (*glMultiTexCoord1iv)(GLenum target, const GLint *v) = nullptr;
void (*glMultiTexCoord1s)(GLenum target, GLshort s) = nullptr;
void (*glMultiTexCoord1sv)(GLenum target, const GLshort *v) = nullptr;
void (*glMultiTexCoord2d)(GLenum target, GLdouble s, GLdouble t) = nullptr;
void (*glMultiTexCoord2dv)(GLenum target, const GLdouble *v) = nullptr;
void (*glMultiTexCoord2f)(GLenum target, GLfloat s, GLfloat t) = nullptr;
void (*glMultiTexCoord2fv)(GLenum target, const GLfloat *v) = nullptr;
void (*glMultiTexCoord2i)(GLenum target, GLint s, GLint t) = nullptr;
void (*glMultiTexCoord2iv)(GLenum target, const GLint *v) = nullptr;
void (*glMultiTexCoord2s)(GLenum target, GLshort s, GLshort t) = nullptr;
void (*glMultiTexCoord2sv)(GLenum target, const GLshort *v) = nullptr;
void (*glMultiTexCoord3d)(GLenum target, GLdouble s, GLdouble t, GLdouble r) = nullptr;
void (*glMultiTexCoord3dv)(GLenum target, const GLdouble *v) = nullptr;
void (*glMultiTexCoord3f)(GLenum target, GLfloat s, GLfloat t, GLfloat r) = nullptr;
void (*glMultiTexCoord3fv)(GLenum target, const GLfloat *v) = nullptr;
void (*glMultiTexCoord3i)(GLenum target, GLint s, GLint t, GLint r) = nullptr;
void (*glMultiTexCoord3iv)(GLenum target, const GLint *v) = nullptr;
void (*glMultiTexCoord3s)(GLenum target, GLshort s, GLshort t, GLshort r) = nullptr;
void (*glMultiTexCoord3sv)(GLenum target, const GLshort *v) = nullptr;
void (*glMultiTexCoord4d)(GLenum target, GLdouble s, GLdouble t, GLdouble r, GLdouble q) = nullptr;
void (*glMultiTexCoord4dv)(GLenum target, const GLdouble *v) = nullptr;
void (*glMultiTexCoord4f)(GLenum target, GLfloat s, GLfloat t, GLfloat r, GLfloat q) = nullptr;
void (*glMultiTexCoord4fv)(GLenum target, const GLfloat *v) = nullptr;
void (*glMultiTexCoord4i)(GLenum target, GLint s, GLint t, GLint r, GLint q) = nullptr;
void (*glMultiTexCoord4iv)(GLenum target, const GLint *v) = nullptr;
void (*glMultiTexCoord4s)(GLenum target, GLshort s, GLshort t, GLshort r, GLshort q) = nullptr;
void (*glMultiTexCoord4sv)(GLenum target, const GLshort *v) = nullptr;
void (*glSampleCoverage)(GLclampf value, GLboolean invert) = nullptr;
void (*glBeginQuery)(GLenum target, GLuint id) = nullptr;
void (*glBindBuffer)(GLenum target, GLuint buffer) = nullptr;
void (*glBufferData)(GLenum target, GLsizeiptr size, const void *data, GLenum usage) = nullptr;
void (*glBufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size, const void *data) = nullptr;
void (*glDeleteBuffers)(GLsizei n, const GLuint *buffers) = nullptr;
void (*glDeleteQueries)(GLsizei n, const GLuint *ids) = nullptr;
void (*glEndQuery)(GLenum target) = nullptr;
void (*glGenBuffers)(GLsizei n, GLuint *buffers) = nullptr;
void (*glGenQueries)(GLsizei n, GLuint *ids) = nullptr;
void (*glGetBufferParameteriv)(GLenum target, GLenum pname, GLint *params) = nullptr;
void (*glGetBufferPointerv)(GLenum target, GLenum pname, void **params) = nullptr;
void (*glGetBufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size, void *data) = nullptr;
void (*glGetQueryObjectiv)(GLuint id, GLenum pname, GLint *params) = nullptr;
void (*glGetQueryObjectuiv)(GLuint id, GLenum pname, GLuint *params) = nullptr;
void (*glGetQueryiv)(GLenum target, GLenum pname, GLint *params) = nullptr;
GLboolean (*glIsBuffer)(GLuint buffer) = nullptr;
GLboolean (*glIsQuery)(GLuint id) = nullptr;
void * (*glMapBuffer)(GLenum target, GLenum access) = nullptr;
GLboolean (*glUnmapBuffer)(GLenum target) = nullptr;
void (*glAlphaFuncx)(GLenum func, GLfixed ref) = nullptr;
void (*glClearColorx)(GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha) = nullptr;
void (*glClearDepthx)(GLfixed depth) = nullptr;
void (*glColor4x)(GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha) = nullptr;
void (*glDepthRangex)(GLfixed n, GLfixed f) = nullptr;
void (*glFogx)(GLenum pname, GLfixed param) = nullptr;
void (*glFogxv)(GLenum pname, const GLfixed *param) = nullptr;
void (*glFrustumf)(GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f) = nullptr;
void (*glFrustumx)(GLfixed l, GLfixed r, GLfixed b, GLfixed t, GLfixed n, GLfixed f) = nullptr;
void (*glLightModelx)(GLenum pname, GLfixed param) = nullptr;
void (*glLightModelxv)(GLenum pname, const GLfixed *param) = nullptr;
void (*glLightx)(GLenum light, GLenum pname, GLfixed param) = nullptr;
void (*glLightxv)(GLenum light, GLenum pname, const GLfixed *params) = nullptr;
void (*glLineWidthx)(GLfixed width) = nullptr;
void (*glLoadMatrixx)(const GLfixed *m) = nullptr;
void (*glMaterialx)(GLenum face, GLenum pname, GLfixed param) = nullptr;
void (*glMaterialxv)(GLenum face, GLenum pname, const GLfixed *param) = nullptr;
void (*glMultMatrixx)(const GLfixed *m) = nullptr;
void (*glMultiTexCoord4x)(GLenum texture, GLfixed s, GLfixed t, GLfixed r, GLfixed q) = nullptr;
void (*glNormal3x)(GLfixed nx, GLfixed ny, GLfixed nz) = nullptr;
void (*glOrthof)(GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f) = nullptr;
void (*glOrthox)(GLfixed l, GLfixed r, GLfixed b, GLfixed t, GLfixed n, GLfixed f) = nullptr;
void (*glPointSizex)(GLfixed size) = nullptr;
void (*glPolygonOffsetx)(GLfixed factor, GLfixed units) = nullptr;
void (*glRotatex)(GLfixed angle, GLfixed x, GLfixed y, GLfixed z) = nullptr;
void (*glSampleCoveragex)(GLfixed value, GLboolean invert) = nullptr;
void (*glScalex)(GLfixed x, GLfixed y, GLfixed z) = nullptr;
void (*glTexEnvx)(GLenum target, GLenum pname, GLfixed param) = nullptr;
void (*glTexEnvxv)(GLenum target, GLenum pname, const GLfixed *params) = nullptr;
void (*glTexParameterx)(GLenum target, GLenum pname, GLfixed param) = nullptr;
void (*glTranslatex)(GLfixed x, GLfixed y, GLfixed z) = nullptr;
void (*glBindFramebuffer)(GLenum target, GLuint framebuffer) = nullptr;
void (*glBindRenderbuffer)(GLenum target, GLuint renderbuffer) = nullptr;
void (*glBlitFramebuffer)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter) = nullptr;
GLenum (*glCheckFramebufferStatus)(GLenum target) = nullptr;
void (*glDeleteFramebuffers)(GLsizei n, const GLuint *framebuffers) = nullptr;
void (*glDeleteRenderbuffers)(GLsizei n, const GLuint *renderbuffers) = nullptr;
void (*glFramebufferRenderbuffer)(GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer) = nullptr;
void (*glFramebufferTexture1D)(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) = nullptr;
void (*glFramebufferTexture2D)(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) = nullptr;
void (*glFramebufferTexture3D)(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level, GLint zoffset) = nullptr;
void (*glFramebufferTextureLayer)(GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer) = nullptr;
void (*glGenFramebuffers)(GLsizei n, GLuint *framebuffers) = nullptr;
void (*glGenRenderbuffers)(GLsizei n, GLuint *renderbuffers) = nullptr;
void (*glGenerateMipmap)(GLenum target) = nullptr;
void (*glGetFramebufferAttachmentParameteriv)(GLenum target, GLenum attachment, GLenum pname, GLint *params) = nullptr;
GLboolean (*glIsFramebuffer)(GLuint framebuffer) = nullptr;
GLboolean (*glIsRenderbuffer)(GLuint renderbuffer) = nullptr;
void (*glRenderbufferStorage)(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) = nullptr;
void (*glRenderbufferStorageMultisample)(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height) = nullptr;
void (*glAttachShader)(GLuint program, GLuint shader) = nullptr;
void (*glBindAttribLocation)(GLuint program, GLuint index, const GLchar *name) = nullptr;
void (*glBlendEquationSeparate)(GLenum modeRGB, GLenum modeAlpha) = nullptr;
void (*glCompileShader)(GLuint shader) = nullptr;
GLuint (*glCreateProgram)() = nullptr;
GLuint (*glCreateShader)(GLenum type) = nullptr;
void (*glDeleteProgram)(GLuint program) = nullptr;
void (*glDeleteShader)(GLuint shader) = nullptr;
void (*glDetachShader)(GLuint program, GLuint shader) = nullptr;
void (*glDisableVertexAttribArray)(GLuint index) = nullptr;
void (*glDrawBuffers)(GLsizei n, const GLenum *bufs) = nullptr;
void (*glEnableVertexAttribArray)(GLuint index) = nullptr;
void (*glGetActiveAttrib)(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name) = nullptr;
void (*glGetActiveUniform)(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name) = nullptr;
void (*glGetAttachedShaders)(GLuint program, GLsizei maxCount, GLsizei *count, GLuint *shaders) = nullptr;
GLint (*glGetAttribLocation)(GLuint program, const GLchar *name) = nullptr;
void (*glGetProgramInfoLog)(GLuint program, GLsizei bufSize, GLsizei *length, GLchar *infoLog) = nullptr;
void (*glGetProgramiv)(GLuint program, GLenum pname, GLint *params) = nullptr;
void (*glGetShaderInfoLog)(GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog) = nullptr;
void (*glGetShaderSource)(GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *source) = nullptr;
void (*glGetShaderiv)(GLuint shader, GLenum pname, GLint *params) = nullptr;
GLint (*glGetUniformLocation)(GLuint program, const GLchar *name) = nullptr;
void (*glGetUniformfv)(GLuint program, GLint location, GLfloat *params) = nullptr;
void (*glGetUniformiv)(GLuint program, GLint location, GLint *params) = nullptr;
void (*glGetVertexAttribPointerv)(GLuint index, GLenum pname, void **pointer) = nullptr;
void (*glGetVertexAttribdv)(GLuint index, GLenum pname, GLdouble *params) = nullptr;
void (*glGetVertexAttribfv)(GLuint index, GLenum pname, GLfloat *params) = nullptr;
void (*glGetVertexAttribiv)(GLuint index, GLenum pname, GLint *params) = nullptr;
GLboolean (*glIsProgram)(GLuint program) = nullptr;
GLboolean (*glIsShader)(GLuint shader) = nullptr;
void (*glLinkProgram)(GLuint program) = nullptr;
void (*glShaderSource)(GLuint shader, GLsizei count, const GLchar *const*string, const GLint *length) = nullptr;
void (*glStencilFuncSeparate)(GLenum face, GLenum func, GLint ref, GLuint mask) = nullptr;
void (*glStencilMaskSeparate)(GLenum face, GLuint mask) = nullptr;
void (*glStencilOpSeparate)(GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass) = nullptr;
void (*glUniform1f)(GLint location, GLfloat v0) = nullptr;
void (*glUniform1fv)(GLint location, GLsizei count, const GLfloat *value) = nullptr;
void (*glUniform1i)(GLint location, GLint v0) = nullptr;
void (*glUniform1iv)(GLint location, GLsizei count, const GLint *value) = nullptr;
void (*glUniform2f)(GLint location, GLfloat v0, GLfloat v1) = nullptr;
void (*glUniform2fv)(GLint location, GLsizei count, const GLfloat *value) = nullptr;
void (*glUniform2i)(GLint location, GLint v0, GLint v1) = nullptr;
void (*glUniform2iv)(GLint location, GLsizei count, const GLint *value) = nullptr;
void (*glUniform3f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2) = nullptr;
void (*glUniform3fv)(GLint location, GLsizei count, const GLfloat *value) = nullptr;
void (*glUniform3i)(GLint location, GLint v0, GLint v1, GLint v2) = nullptr;
void (*glUniform3iv)(GLint location, GLsizei count, const GLint *value) = nullptr;
void (*glUniform4f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3) = nullptr;
void (*glUniform4fv)(GLint location, GLsizei count, const GLfloat *value) = nullptr;
void (*glUniform4i)(GLint location, GLint v0, GLint v1, GLint v2, GLint v3) = nullptr;
void (*glUniform4iv)(GLint location, GLsizei count, const GLint *value) = nullptr;
void (*glUniformMatrix2fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value) = nullptr;
void (*glUniformMatrix3fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value) = nullptr;
void (*glUniformMatrix4fv)(GLint location, GLsizei count, GLboolean transpose, const GLfloat *value) = nullptr;
void (*glUseProgram)(GLuint program) = nullptr;
void (*glValidateProgram)(GLuint program) = nullptr;
void (*glVertexAttrib1d)(GLuint index, GLdouble x) = nullptr;
void (*glVertexAttrib1dv)(GLuint index, const GLdouble *v) = nullptr;
void (*glVertexAttrib1f)(GLuint index, GLfloat x) = nullptr;
void (*glVertexAttrib1fv)(GLuint index, const GLfloat *v) = nullptr;
void (*glVertexAttrib1s)(GLuint index, GLshort x) = nullptr;
void (*glVertexAttrib1sv)(GLuint index, const GLshort *v) = nullptr;
void (*glVertexAttrib2d)(GLuint index, GLdouble x, GLdouble y) = nullptr;
void (*glVertexAttrib2dv)(GLuint index, const GLdouble *v) = nullptr;
void (*glVertexAttrib2f)(GLuint index, GLfloat x, GLfloat y) = nullptr;
void (*glVertexAttrib2fv)(GLuint index, const GLfloat *v) = nullptr;
void (*glVertexAttrib2s)(GLuint index, GLshort x, GLshort y) = nullptr;
void (*glVertexAttrib2sv)(GLuint index, const GLshort *v) = nullptr;
void (*glVertexAttrib3d)(GLuint index, GLdouble x, GLdouble y, GLdouble z) = nullptr;
void (*glVertexAttrib3dv)(GLuint index, const GLdouble *v) = nullptr;
void (*glVertexAttrib3f)(GLuint index, GLfloat x, GLfloat y, GLfloat z) = nullptr;
void (*glVertexAttrib3fv)(GLuint index, const GLfloat *v) = nullptr;
void (*glVertexAttrib3s)(GLuint index, GLshort x, GLshort y, GLshort z) = nullptr;
void (*glVertexAttrib3sv)(GLuint index, const GLshort *v) = nullptr;
void (*glVertexAttrib4Nbv)(GLuint index, const GLbyte *v) = nullptr;
void (*glVertexAttrib4Niv)(GLuint index, const GLint *v) = nullptr;
void (*glVertexAttrib4Nsv)(GLuint index, const GLshort *v) = nullptr;
void (*glVertexAttrib4Nub)(GLuint index, GLubyte x, GLubyte y, GLubyte z, GLubyte w) = nullptr;
void (*glVertexAttrib4Nubv)(GLuint index, const GLubyte *v) = nullptr;
void (*glVertexAttrib4Nuiv)(GLuint index, const GLuint *v) = nullptr;
void (*glVertexAttrib4Nusv)(GLuint index, const GLushort *v) = nullptr;
void (*glVertexAttrib4bv)(GLuint index, const GLbyte *v) = nullptr;
void (*glVertexAttrib4d)(GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w) = nullptr;
void (*glVertexAttrib4dv)(GLuint index, const GLdouble *v) = nullptr;
void (*glVertexAttrib4f)(GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w) = nullptr;
void (*glVertexAttrib4fv)(GLuint index, const GLfloat *v) = nullptr;
void (*glVertexAttrib4iv)(GLuint index, const GLint *v) = nullptr;
void (*glVertexAttrib4s)(GLuint index, GLshort x, GLshort y, GLshort z, GLshort w) = nullptr;
void (*glVertexAttrib4sv)(GLuint index, const GLshort *v) = nullptr;
void (*glVertexAttrib4ubv)(GLuint index, const GLubyte *v) = nullptr;
void (*glVertexAttrib4uiv)(GLuint index, const GLuint *v) = nullptr;
void (*glVertexAttrib4usv)(GLuint index, const GLushort *v) = nullptr;
void (*glVertexAttribPointer)(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer) = nullptr;
void (*glGetProgramBinary)(GLuint program, GLsizei bufSize, GLsizei *length, GLenum *binaryFormat, void *binary) = nullptr;
void (*glProgramBinary)(GLuint program, GLenum binaryFormat, const void *binary, GLsizei length) = nullptr;
void (*glProgramParameteri)(GLuint program, GLenum pname, GLint value) = nullptr;
void (*glBindVertexArray)(GLuint array) = nullptr;
void (*glDeleteVertexArrays)(GLsizei n, const GLuint *arrays) = nullptr;
void (*glGenVertexArrays)(GLsizei n, GLuint *arrays) = nullptr;
GLboolean (*glIsVertexArray)(GLuint array) = nullptr;
void (*glTexImage3D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void *pixels) = nullptr;
void (*glTexSubImage3D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type, const void *pixels) = nullptr;
void (*glGetMultisamplefv)(GLenum pname, GLuint index, GLfloat *val) = nullptr;
void (*glSampleMaski)(GLuint maskNumber, GLbitfield mask) = nullptr;
void (*glTexImage2DMultisample)(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height, GLboolean fixedsamplelocations) = nullptr;
void (*glTexImage3DMultisample)(GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLboolean fixedsamplelocations) = nullptr;
void (*glDrawArraysInstanced)(GLenum mode, GLint first, GLsizei count, GLsizei instancecount) = nullptr;
void (*glDrawElementsInstanced)(GLenum mode, GLsizei count, GLenum type, const void *indices, GLsizei instancecount) = nullptr;
void (*glVertexAttribDivisor)(GLuint index, GLuint divisor) = nullptr;
void (*glTexStorage1D)(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width) = nullptr;
void (*glTexStorage2D)(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height) = nullptr;
void (*glTexStorage3D)(GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth) = nullptr;
void (*glBindImageTexture)(GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format) = nullptr;
void (*glMemoryBarrier)(GLbitfield barriers) = nullptr;
void (*glDispatchCompute)(GLuint num_groups_x, GLuint num_groups_y, GLuint num_groups_z) = nullptr;
void (*glBindTexture)(GLenum target, GLuint texture) = nullptr;
void (*glBlendFunc)(GLenum sfactor, GLenum dfactor) = nullptr;
void (*glClear)(GLbitfield mask) = nullptr;
void (*glClearColor)(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) = nullptr;
void (*glClearDepth)(GLclampd depth) = nullptr;
void (*glClearStencil)(GLint s) = nullptr;
void (*glColorMask)(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha) = nullptr;
void (*glCullFace)(GLenum mode) = nullptr;
void (*glDeleteTextures)(GLsizei n, const GLuint *textures) = nullptr;
void (*glDepthFunc)(GLenum func) = nullptr;
void (*glDepthMask)(GLboolean flag) = nullptr;
void (*glDrawBuffer)(GLenum buf) = nullptr;
void (*glDisable)(GLenum cap) = nullptr;
void (*glDisableClientState)(GLenum cap) = nullptr;
void (*glDrawArrays)(GLenum mode, GLint first, GLsizei count) = nullptr;
void (*glDrawElements)(GLenum mode, GLsizei count, GLenum type, const void *indices) = nullptr;
void (*glEnable)(GLenum cap) = nullptr;
void (*glEnableClientState)(GLenum cap) = nullptr;
void (*glFinish)() = nullptr;
void (*glFlush)() = nullptr;
void (*glFrontFace)(GLenum mode) = nullptr;
void (*glGenTextures)(GLsizei n, GLuint *textures) = nullptr;
void (*glGetBooleanv)(GLenum pname, GLboolean *params) = nullptr;
GLenum (*glGetError)() = nullptr;
void (*glGetFloatv)(GLenum pname, GLfloat *params) = nullptr;
void (*glGetIntegerv)(GLenum pname, GLint *params) = nullptr;
const GLubyte * (*glGetString)(GLenum name) = nullptr;
void (*glGetTexImage)(GLenum target, GLint level, GLenum format, GLenum type, void *pixels) = nullptr;
void (*glGetTexParameteriv)(GLenum target, GLenum pname, GLint *params) = nullptr;
void (*glPixelStorei)(GLenum pname, GLint param) = nullptr;
void (*glPolygonMode)(GLenum face, GLenum mode) = nullptr;
void (*glPolygonOffset)(GLfloat factor, GLfloat units) = nullptr;
void (*glReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels) = nullptr;
void (*glScissor)(GLint x, GLint y, GLsizei width, GLsizei height) = nullptr;
void (*glStencilFunc)(GLenum func, GLint ref, GLuint mask) = nullptr;
void (*glStencilMask)(GLuint mask) = nullptr;
void (*glStencilOp)(GLenum fail, GLenum zfail, GLenum zpass) = nullptr;
void (*glTexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels) = nullptr;
void (*glTexParameterf)(GLenum target, GLenum pname, GLfloat param) = nullptr;
void (*glTexParameteri)(GLenum target, GLenum pname, GLint param) = nullptr;
void (*glTexSubImage2D)(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels) = nullptr;
void (*glViewport)(GLint x, GLint y, GLsizei width, GLsizei height) = nullptr;
void (*glAlphaFunc)(GLenum func, GLclampf ref) = nullptr;
void (*glLoadIdentity)() = nullptr;
void (*glLoadMatrixf)(const GLfloat *m) = nullptr;
void (*glMatrixMode)(GLenum mode) = nullptr;
void (*glMultMatrixf)(const GLfloat *m) = nullptr;
void (*glScalef)(GLfloat x, GLfloat y, GLfloat z) = nullptr;
void (*glColorPointer)(GLint size, GLenum type, GLsizei stride, const void *ptr) = nullptr;
void (*glNormalPointer)(GLenum type, GLsizei stride, const void *ptr) = nullptr;
void (*glTexCoordPointer)(GLint size, GLenum type, GLsizei stride, const void *ptr) = nullptr;
void (*glVertexPointer)(GLint size, GLenum type, GLsizei stride, const void *ptr) = nullptr;
void (*glLightfv)(GLenum light, GLenum pname, const GLfloat *params) = nullptr;
void (*glLightModelfv)(GLenum pname, const GLfloat *params) = nullptr;
void (*glMaterialfv)(GLenum face, GLenum pname, const GLfloat *params) = nullptr;
void (*glFogf)(GLenum pname, GLfloat param) = nullptr;
void (*glFogfv)(GLenum pname, const GLfloat *params) = nullptr;
void (*glFogi)(GLenum pname, GLint param) = nullptr;
void (*glTexEnvi)(GLenum target, GLenum pname, GLint param) = nullptr;
void (*glTexEnvfv)(GLenum target, GLenum pname, const GLfloat *params) = nullptr;
void (*glShadeModel)(GLenum mode) = nullptr;
void (*glColor4f)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) = nullptr;
void (*glLineWidth)(GLfloat width) = nullptr;
void (*glPointSize)(GLfloat size) = nullptr;
void (*glHint)(GLenum target, GLenum mode) = nullptr;

namespace {

struct EntryPoint {
  const char* name;
  void* slot;  // the address of the function pointer
};

template <typename F>
void* Slot(F* pointer) {
  return reinterpret_cast<void*>(pointer);
}

// A group of consecutive entries of kEntryPoints and its flag (null: none).
struct Group {
  bool* flag;
  unsigned count;
};

const EntryPoint kEntryPoints[] = {
    // g_glHasMultitexture
    {"glActiveTexture", Slot(&glActiveTexture)},
    {"glClientActiveTexture", Slot(&glClientActiveTexture)},
    {"glCompressedTexImage1D", Slot(&glCompressedTexImage1D)},
    {"glCompressedTexImage2D", Slot(&glCompressedTexImage2D)},
    {"glCompressedTexImage3D", Slot(&glCompressedTexImage3D)},
    {"glCompressedTexSubImage1D", Slot(&glCompressedTexSubImage1D)},
    {"glCompressedTexSubImage2D", Slot(&glCompressedTexSubImage2D)},
    {"glCompressedTexSubImage3D", Slot(&glCompressedTexSubImage3D)},
    {"glGetCompressedTexImage", Slot(&glGetCompressedTexImage)},
    {"glLoadTransposeMatrixd", Slot(&glLoadTransposeMatrixd)},
    {"glLoadTransposeMatrixf", Slot(&glLoadTransposeMatrixf)},
    {"glMultTransposeMatrixd", Slot(&glMultTransposeMatrixd)},
    {"glMultTransposeMatrixf", Slot(&glMultTransposeMatrixf)},
    {"glMultiTexCoord1d", Slot(&glMultiTexCoord1d)},
    {"glMultiTexCoord1dv", Slot(&glMultiTexCoord1dv)},
    {"glMultiTexCoord1f", Slot(&glMultiTexCoord1f)},
    {"glMultiTexCoord1fv", Slot(&glMultiTexCoord1fv)},
    {"glMultiTexCoord1i", Slot(&glMultiTexCoord1i)},
    {"glMultiTexCoord1iv", Slot(&glMultiTexCoord1iv)},
    {"glMultiTexCoord1s", Slot(&glMultiTexCoord1s)},
    {"glMultiTexCoord1sv", Slot(&glMultiTexCoord1sv)},
    {"glMultiTexCoord2d", Slot(&glMultiTexCoord2d)},
    {"glMultiTexCoord2dv", Slot(&glMultiTexCoord2dv)},
    {"glMultiTexCoord2f", Slot(&glMultiTexCoord2f)},
    {"glMultiTexCoord2fv", Slot(&glMultiTexCoord2fv)},
    {"glMultiTexCoord2i", Slot(&glMultiTexCoord2i)},
    {"glMultiTexCoord2iv", Slot(&glMultiTexCoord2iv)},
    {"glMultiTexCoord2s", Slot(&glMultiTexCoord2s)},
    {"glMultiTexCoord2sv", Slot(&glMultiTexCoord2sv)},
    {"glMultiTexCoord3d", Slot(&glMultiTexCoord3d)},
    {"glMultiTexCoord3dv", Slot(&glMultiTexCoord3dv)},
    {"glMultiTexCoord3f", Slot(&glMultiTexCoord3f)},
    {"glMultiTexCoord3fv", Slot(&glMultiTexCoord3fv)},
    {"glMultiTexCoord3i", Slot(&glMultiTexCoord3i)},
    {"glMultiTexCoord3iv", Slot(&glMultiTexCoord3iv)},
    {"glMultiTexCoord3s", Slot(&glMultiTexCoord3s)},
    {"glMultiTexCoord3sv", Slot(&glMultiTexCoord3sv)},
    {"glMultiTexCoord4d", Slot(&glMultiTexCoord4d)},
    {"glMultiTexCoord4dv", Slot(&glMultiTexCoord4dv)},
    {"glMultiTexCoord4f", Slot(&glMultiTexCoord4f)},
    {"glMultiTexCoord4fv", Slot(&glMultiTexCoord4fv)},
    {"glMultiTexCoord4i", Slot(&glMultiTexCoord4i)},
    {"glMultiTexCoord4iv", Slot(&glMultiTexCoord4iv)},
    {"glMultiTexCoord4s", Slot(&glMultiTexCoord4s)},
    {"glMultiTexCoord4sv", Slot(&glMultiTexCoord4sv)},
    {"glSampleCoverage", Slot(&glSampleCoverage)},
    // g_glHasBufferObjects
    {"glBeginQuery", Slot(&glBeginQuery)},
    {"glBindBuffer", Slot(&glBindBuffer)},
    {"glBufferData", Slot(&glBufferData)},
    {"glBufferSubData", Slot(&glBufferSubData)},
    {"glDeleteBuffers", Slot(&glDeleteBuffers)},
    {"glDeleteQueries", Slot(&glDeleteQueries)},
    {"glEndQuery", Slot(&glEndQuery)},
    {"glGenBuffers", Slot(&glGenBuffers)},
    {"glGenQueries", Slot(&glGenQueries)},
    {"glGetBufferParameteriv", Slot(&glGetBufferParameteriv)},
    {"glGetBufferPointerv", Slot(&glGetBufferPointerv)},
    {"glGetBufferSubData", Slot(&glGetBufferSubData)},
    {"glGetQueryObjectiv", Slot(&glGetQueryObjectiv)},
    {"glGetQueryObjectuiv", Slot(&glGetQueryObjectuiv)},
    {"glGetQueryiv", Slot(&glGetQueryiv)},
    {"glIsBuffer", Slot(&glIsBuffer)},
    {"glIsQuery", Slot(&glIsQuery)},
    {"glMapBuffer", Slot(&glMapBuffer)},
    {"glUnmapBuffer", Slot(&glUnmapBuffer)},
    // g_glHasFixedPoint
    {"glAlphaFuncx", Slot(&glAlphaFuncx)},
    {"glClearColorx", Slot(&glClearColorx)},
    {"glClearDepthx", Slot(&glClearDepthx)},
    {"glColor4x", Slot(&glColor4x)},
    {"glDepthRangex", Slot(&glDepthRangex)},
    {"glFogx", Slot(&glFogx)},
    {"glFogxv", Slot(&glFogxv)},
    {"glFrustumf", Slot(&glFrustumf)},
    {"glFrustumx", Slot(&glFrustumx)},
    {"glLightModelx", Slot(&glLightModelx)},
    {"glLightModelxv", Slot(&glLightModelxv)},
    {"glLightx", Slot(&glLightx)},
    {"glLightxv", Slot(&glLightxv)},
    {"glLineWidthx", Slot(&glLineWidthx)},
    {"glLoadMatrixx", Slot(&glLoadMatrixx)},
    {"glMaterialx", Slot(&glMaterialx)},
    {"glMaterialxv", Slot(&glMaterialxv)},
    {"glMultMatrixx", Slot(&glMultMatrixx)},
    {"glMultiTexCoord4x", Slot(&glMultiTexCoord4x)},
    {"glNormal3x", Slot(&glNormal3x)},
    {"glOrthof", Slot(&glOrthof)},
    {"glOrthox", Slot(&glOrthox)},
    {"glPointSizex", Slot(&glPointSizex)},
    {"glPolygonOffsetx", Slot(&glPolygonOffsetx)},
    {"glRotatex", Slot(&glRotatex)},
    {"glSampleCoveragex", Slot(&glSampleCoveragex)},
    {"glScalex", Slot(&glScalex)},
    {"glTexEnvx", Slot(&glTexEnvx)},
    {"glTexEnvxv", Slot(&glTexEnvxv)},
    {"glTexParameterx", Slot(&glTexParameterx)},
    {"glTranslatex", Slot(&glTranslatex)},
    // g_glHasFrameBuffers
    {"glBindFramebuffer", Slot(&glBindFramebuffer)},
    {"glBindRenderbuffer", Slot(&glBindRenderbuffer)},
    {"glBlitFramebuffer", Slot(&glBlitFramebuffer)},
    {"glCheckFramebufferStatus", Slot(&glCheckFramebufferStatus)},
    {"glDeleteFramebuffers", Slot(&glDeleteFramebuffers)},
    {"glDeleteRenderbuffers", Slot(&glDeleteRenderbuffers)},
    {"glFramebufferRenderbuffer", Slot(&glFramebufferRenderbuffer)},
    {"glFramebufferTexture1D", Slot(&glFramebufferTexture1D)},
    {"glFramebufferTexture2D", Slot(&glFramebufferTexture2D)},
    {"glFramebufferTexture3D", Slot(&glFramebufferTexture3D)},
    {"glFramebufferTextureLayer", Slot(&glFramebufferTextureLayer)},
    {"glGenFramebuffers", Slot(&glGenFramebuffers)},
    {"glGenRenderbuffers", Slot(&glGenRenderbuffers)},
    {"glGenerateMipmap", Slot(&glGenerateMipmap)},
    {"glGetFramebufferAttachmentParameteriv", Slot(&glGetFramebufferAttachmentParameteriv)},
    {"glIsFramebuffer", Slot(&glIsFramebuffer)},
    {"glIsRenderbuffer", Slot(&glIsRenderbuffer)},
    {"glRenderbufferStorage", Slot(&glRenderbufferStorage)},
    {"glRenderbufferStorageMultisample", Slot(&glRenderbufferStorageMultisample)},
    // g_glHasShaderPrograms
    {"glAttachShader", Slot(&glAttachShader)},
    {"glBindAttribLocation", Slot(&glBindAttribLocation)},
    {"glBlendEquationSeparate", Slot(&glBlendEquationSeparate)},
    {"glCompileShader", Slot(&glCompileShader)},
    {"glCreateProgram", Slot(&glCreateProgram)},
    {"glCreateShader", Slot(&glCreateShader)},
    {"glDeleteProgram", Slot(&glDeleteProgram)},
    {"glDeleteShader", Slot(&glDeleteShader)},
    {"glDetachShader", Slot(&glDetachShader)},
    {"glDisableVertexAttribArray", Slot(&glDisableVertexAttribArray)},
    {"glDrawBuffers", Slot(&glDrawBuffers)},
    {"glEnableVertexAttribArray", Slot(&glEnableVertexAttribArray)},
    {"glGetActiveAttrib", Slot(&glGetActiveAttrib)},
    {"glGetActiveUniform", Slot(&glGetActiveUniform)},
    {"glGetAttachedShaders", Slot(&glGetAttachedShaders)},
    {"glGetAttribLocation", Slot(&glGetAttribLocation)},
    {"glGetProgramInfoLog", Slot(&glGetProgramInfoLog)},
    {"glGetProgramiv", Slot(&glGetProgramiv)},
    {"glGetShaderInfoLog", Slot(&glGetShaderInfoLog)},
    {"glGetShaderSource", Slot(&glGetShaderSource)},
    {"glGetShaderiv", Slot(&glGetShaderiv)},
    {"glGetUniformLocation", Slot(&glGetUniformLocation)},
    {"glGetUniformfv", Slot(&glGetUniformfv)},
    {"glGetUniformiv", Slot(&glGetUniformiv)},
    {"glGetVertexAttribPointerv", Slot(&glGetVertexAttribPointerv)},
    {"glGetVertexAttribdv", Slot(&glGetVertexAttribdv)},
    {"glGetVertexAttribfv", Slot(&glGetVertexAttribfv)},
    {"glGetVertexAttribiv", Slot(&glGetVertexAttribiv)},
    {"glIsProgram", Slot(&glIsProgram)},
    {"glIsShader", Slot(&glIsShader)},
    {"glLinkProgram", Slot(&glLinkProgram)},
    {"glShaderSource", Slot(&glShaderSource)},
    {"glStencilFuncSeparate", Slot(&glStencilFuncSeparate)},
    {"glStencilMaskSeparate", Slot(&glStencilMaskSeparate)},
    {"glStencilOpSeparate", Slot(&glStencilOpSeparate)},
    {"glUniform1f", Slot(&glUniform1f)},
    {"glUniform1fv", Slot(&glUniform1fv)},
    {"glUniform1i", Slot(&glUniform1i)},
    {"glUniform1iv", Slot(&glUniform1iv)},
    {"glUniform2f", Slot(&glUniform2f)},
    {"glUniform2fv", Slot(&glUniform2fv)},
    {"glUniform2i", Slot(&glUniform2i)},
    {"glUniform2iv", Slot(&glUniform2iv)},
    {"glUniform3f", Slot(&glUniform3f)},
    {"glUniform3fv", Slot(&glUniform3fv)},
    {"glUniform3i", Slot(&glUniform3i)},
    {"glUniform3iv", Slot(&glUniform3iv)},
    {"glUniform4f", Slot(&glUniform4f)},
    {"glUniform4fv", Slot(&glUniform4fv)},
    {"glUniform4i", Slot(&glUniform4i)},
    {"glUniform4iv", Slot(&glUniform4iv)},
    {"glUniformMatrix2fv", Slot(&glUniformMatrix2fv)},
    {"glUniformMatrix3fv", Slot(&glUniformMatrix3fv)},
    {"glUniformMatrix4fv", Slot(&glUniformMatrix4fv)},
    {"glUseProgram", Slot(&glUseProgram)},
    {"glValidateProgram", Slot(&glValidateProgram)},
    {"glVertexAttrib1d", Slot(&glVertexAttrib1d)},
    {"glVertexAttrib1dv", Slot(&glVertexAttrib1dv)},
    {"glVertexAttrib1f", Slot(&glVertexAttrib1f)},
    {"glVertexAttrib1fv", Slot(&glVertexAttrib1fv)},
    {"glVertexAttrib1s", Slot(&glVertexAttrib1s)},
    {"glVertexAttrib1sv", Slot(&glVertexAttrib1sv)},
    {"glVertexAttrib2d", Slot(&glVertexAttrib2d)},
    {"glVertexAttrib2dv", Slot(&glVertexAttrib2dv)},
    {"glVertexAttrib2f", Slot(&glVertexAttrib2f)},
    {"glVertexAttrib2fv", Slot(&glVertexAttrib2fv)},
    {"glVertexAttrib2s", Slot(&glVertexAttrib2s)},
    {"glVertexAttrib2sv", Slot(&glVertexAttrib2sv)},
    {"glVertexAttrib3d", Slot(&glVertexAttrib3d)},
    {"glVertexAttrib3dv", Slot(&glVertexAttrib3dv)},
    {"glVertexAttrib3f", Slot(&glVertexAttrib3f)},
    {"glVertexAttrib3fv", Slot(&glVertexAttrib3fv)},
    {"glVertexAttrib3s", Slot(&glVertexAttrib3s)},
    {"glVertexAttrib3sv", Slot(&glVertexAttrib3sv)},
    {"glVertexAttrib4Nbv", Slot(&glVertexAttrib4Nbv)},
    {"glVertexAttrib4Niv", Slot(&glVertexAttrib4Niv)},
    {"glVertexAttrib4Nsv", Slot(&glVertexAttrib4Nsv)},
    {"glVertexAttrib4Nub", Slot(&glVertexAttrib4Nub)},
    {"glVertexAttrib4Nubv", Slot(&glVertexAttrib4Nubv)},
    {"glVertexAttrib4Nuiv", Slot(&glVertexAttrib4Nuiv)},
    {"glVertexAttrib4Nusv", Slot(&glVertexAttrib4Nusv)},
    {"glVertexAttrib4bv", Slot(&glVertexAttrib4bv)},
    {"glVertexAttrib4d", Slot(&glVertexAttrib4d)},
    {"glVertexAttrib4dv", Slot(&glVertexAttrib4dv)},
    {"glVertexAttrib4f", Slot(&glVertexAttrib4f)},
    {"glVertexAttrib4fv", Slot(&glVertexAttrib4fv)},
    {"glVertexAttrib4iv", Slot(&glVertexAttrib4iv)},
    {"glVertexAttrib4s", Slot(&glVertexAttrib4s)},
    {"glVertexAttrib4sv", Slot(&glVertexAttrib4sv)},
    {"glVertexAttrib4ubv", Slot(&glVertexAttrib4ubv)},
    {"glVertexAttrib4uiv", Slot(&glVertexAttrib4uiv)},
    {"glVertexAttrib4usv", Slot(&glVertexAttrib4usv)},
    {"glVertexAttribPointer", Slot(&glVertexAttribPointer)},
    // g_glHasProgramBinary
    {"glGetProgramBinary", Slot(&glGetProgramBinary)},
    {"glProgramBinary", Slot(&glProgramBinary)},
    {"glProgramParameteri", Slot(&glProgramParameteri)},
    // g_glHasVertexArrays
    {"glBindVertexArray", Slot(&glBindVertexArray)},
    {"glDeleteVertexArrays", Slot(&glDeleteVertexArrays)},
    {"glGenVertexArrays", Slot(&glGenVertexArrays)},
    {"glIsVertexArray", Slot(&glIsVertexArray)},
    // no flag
    {"glTexImage3D", Slot(&glTexImage3D)},
    {"glTexSubImage3D", Slot(&glTexSubImage3D)},
    {"glGetMultisamplefv", Slot(&glGetMultisamplefv)},
    {"glSampleMaski", Slot(&glSampleMaski)},
    {"glTexImage2DMultisample", Slot(&glTexImage2DMultisample)},
    {"glTexImage3DMultisample", Slot(&glTexImage3DMultisample)},
    // g_glHasInstancing
    {"glDrawArraysInstanced", Slot(&glDrawArraysInstanced)},
    {"glDrawElementsInstanced", Slot(&glDrawElementsInstanced)},
    {"glVertexAttribDivisor", Slot(&glVertexAttribDivisor)},
    // g_glHasCompute
    {"glTexStorage1D", Slot(&glTexStorage1D)},
    {"glTexStorage2D", Slot(&glTexStorage2D)},
    {"glTexStorage3D", Slot(&glTexStorage3D)},
    {"glBindImageTexture", Slot(&glBindImageTexture)},
    {"glMemoryBarrier", Slot(&glMemoryBarrier)},
    {"glDispatchCompute", Slot(&glDispatchCompute)},
    {"glBindTexture", Slot(&glBindTexture)},
    {"glBlendFunc", Slot(&glBlendFunc)},
    {"glClear", Slot(&glClear)},
    {"glClearColor", Slot(&glClearColor)},
    {"glClearDepth", Slot(&glClearDepth)},
    {"glClearStencil", Slot(&glClearStencil)},
    {"glColorMask", Slot(&glColorMask)},
    {"glCullFace", Slot(&glCullFace)},
    {"glDeleteTextures", Slot(&glDeleteTextures)},
    {"glDepthFunc", Slot(&glDepthFunc)},
    {"glDepthMask", Slot(&glDepthMask)},
    {"glDrawBuffer", Slot(&glDrawBuffer)},
    {"glDisable", Slot(&glDisable)},
    {"glDisableClientState", Slot(&glDisableClientState)},
    {"glDrawArrays", Slot(&glDrawArrays)},
    {"glDrawElements", Slot(&glDrawElements)},
    {"glEnable", Slot(&glEnable)},
    {"glEnableClientState", Slot(&glEnableClientState)},
    {"glFinish", Slot(&glFinish)},
    {"glFlush", Slot(&glFlush)},
    {"glFrontFace", Slot(&glFrontFace)},
    {"glGenTextures", Slot(&glGenTextures)},
    {"glGetBooleanv", Slot(&glGetBooleanv)},
    {"glGetError", Slot(&glGetError)},
    {"glGetFloatv", Slot(&glGetFloatv)},
    {"glGetIntegerv", Slot(&glGetIntegerv)},
    {"glGetString", Slot(&glGetString)},
    {"glGetTexImage", Slot(&glGetTexImage)},
    {"glGetTexParameteriv", Slot(&glGetTexParameteriv)},
    {"glPixelStorei", Slot(&glPixelStorei)},
    {"glPolygonMode", Slot(&glPolygonMode)},
    {"glPolygonOffset", Slot(&glPolygonOffset)},
    {"glReadPixels", Slot(&glReadPixels)},
    {"glScissor", Slot(&glScissor)},
    {"glStencilFunc", Slot(&glStencilFunc)},
    {"glStencilMask", Slot(&glStencilMask)},
    {"glStencilOp", Slot(&glStencilOp)},
    {"glTexImage2D", Slot(&glTexImage2D)},
    {"glTexParameterf", Slot(&glTexParameterf)},
    {"glTexParameteri", Slot(&glTexParameteri)},
    {"glTexSubImage2D", Slot(&glTexSubImage2D)},
    {"glViewport", Slot(&glViewport)},
    {"glAlphaFunc", Slot(&glAlphaFunc)},
    {"glLoadIdentity", Slot(&glLoadIdentity)},
    {"glLoadMatrixf", Slot(&glLoadMatrixf)},
    {"glMatrixMode", Slot(&glMatrixMode)},
    {"glMultMatrixf", Slot(&glMultMatrixf)},
    {"glScalef", Slot(&glScalef)},
    {"glColorPointer", Slot(&glColorPointer)},
    {"glNormalPointer", Slot(&glNormalPointer)},
    {"glTexCoordPointer", Slot(&glTexCoordPointer)},
    {"glVertexPointer", Slot(&glVertexPointer)},
    {"glLightfv", Slot(&glLightfv)},
    {"glLightModelfv", Slot(&glLightModelfv)},
    {"glMaterialfv", Slot(&glMaterialfv)},
    {"glFogf", Slot(&glFogf)},
    {"glFogfv", Slot(&glFogfv)},
    {"glFogi", Slot(&glFogi)},
    {"glTexEnvi", Slot(&glTexEnvi)},
    {"glTexEnvfv", Slot(&glTexEnvfv)},
    {"glShadeModel", Slot(&glShadeModel)},
    {"glColor4f", Slot(&glColor4f)},
    {"glLineWidth", Slot(&glLineWidth)},
    {"glPointSize", Slot(&glPointSize)},
    {"glHint", Slot(&glHint)},
};

const Group kGroups[] = {
    {&g_glHasMultitexture, 46},
    {&g_glHasBufferObjects, 19},
    {&g_glHasFixedPoint, 31},
    {&g_glHasFrameBuffers, 19},
    {&g_glHasShaderPrograms, 93},
    {&g_glHasProgramBinary, 3},
    {&g_glHasVertexArrays, 4},
    {nullptr, 6},
    {&g_glHasInstancing, 3},
    {&g_glHasCompute, 6},
};

constexpr unsigned kEntryCount = sizeof(kEntryPoints) / sizeof(kEntryPoints[0]);

static_assert(kEntryCount > kGLGroupedEntryPoints);

}  // namespace

void LoadGLEntryPoints(GLProcLookup lookup) {
  if (!lookup) lookup = &platform::gl::GetProcAddress;
  unsigned index = 0;
  for (const Group& group : kGroups) {
    bool all = true;
    for (unsigned i = 0; i < group.count; ++i, ++index) {
      platform::gl::Proc proc = lookup(kEntryPoints[index].name);
      std::memcpy(kEntryPoints[index].slot, &proc, sizeof proc);
      all = all && proc;
    }
    if (group.flag) *group.flag = all;
  }
  for (; index < kEntryCount; ++index) {
    platform::gl::Proc proc = lookup(kEntryPoints[index].name);
    std::memcpy(kEntryPoints[index].slot, &proc, sizeof proc);
  }
  if (g_disableGL2_0) g_glHasShaderPrograms = false;
}

unsigned GetGLEntryPointCount() { return kEntryCount; }

const char* GetGLEntryPointName(unsigned index) { return index < kEntryCount ? kEntryPoints[index].name : nullptr; }

}  // namespace MirelGL
