// The GL functions the device and renderers call, each typed once as
// F(name, result, (parameters)): the function-pointer declarations, their
// definitions and the loader's name table are generated from these lists.
//
// The order is the loading order. The groups of MGL_GL_FUNCTION_GROUPS come
// first, each with the flag that tells whether all of its functions are
// present (nullptr: the group has none); the GL 1.1 functions follow, without
// a flag. A function belongs to exactly one list.
#pragma once

// The 46 functions that entered the core with OpenGL 1.3: texture units, compressed textures,
// transposed matrices and sample coverage. One flag stands for them all, so a context that lacks
// only glMultiTexCoord4sv counts as having no multitexture, even though glActiveTexture was found.
// The parameter list of an entry sits in its own parentheses because the preprocessor splits macro
// arguments at bare commas: (GLenum target, GLdouble s) arrives in F as one argument, and without
// the parentheses it would be two. A bound such as m[16] is only a reminder; the parameter is a
// plain pointer and nothing checks its length.
#define MGL_GL_MULTITEXTURE(F) \
  F(glActiveTexture, void, (GLenum texture)) \
  F(glClientActiveTexture, void, (GLenum texture)) \
  F(glCompressedTexImage1D, void, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLint border, GLsizei imageSize, const void *data)) \
  F(glCompressedTexImage2D, void, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border, GLsizei imageSize, const void *data)) \
  F(glCompressedTexImage3D, void, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLsizei imageSize, const void *data)) \
  F(glCompressedTexSubImage1D, void, (GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLsizei imageSize, const void *data)) \
  F(glCompressedTexSubImage2D, void, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLsizei imageSize, const void *data)) \
  F(glCompressedTexSubImage3D, void, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLsizei imageSize, const void *data)) \
  F(glGetCompressedTexImage, void, (GLenum target, GLint lod, void *img)) \
  F(glLoadTransposeMatrixd, void, (const GLdouble m[16])) \
  F(glLoadTransposeMatrixf, void, (const GLfloat m[16])) \
  F(glMultTransposeMatrixd, void, (const GLdouble m[16])) \
  F(glMultTransposeMatrixf, void, (const GLfloat m[16])) \
  F(glMultiTexCoord1d, void, (GLenum target, GLdouble s)) \
  F(glMultiTexCoord1dv, void, (GLenum target, const GLdouble *v)) \
  F(glMultiTexCoord1f, void, (GLenum target, GLfloat s)) \
  F(glMultiTexCoord1fv, void, (GLenum target, const GLfloat *v)) \
  F(glMultiTexCoord1i, void, (GLenum target, GLint s)) \
  F(glMultiTexCoord1iv, void, (GLenum target, const GLint *v)) \
  F(glMultiTexCoord1s, void, (GLenum target, GLshort s)) \
  F(glMultiTexCoord1sv, void, (GLenum target, const GLshort *v)) \
  F(glMultiTexCoord2d, void, (GLenum target, GLdouble s, GLdouble t)) \
  F(glMultiTexCoord2dv, void, (GLenum target, const GLdouble *v)) \
  F(glMultiTexCoord2f, void, (GLenum target, GLfloat s, GLfloat t)) \
  F(glMultiTexCoord2fv, void, (GLenum target, const GLfloat *v)) \
  F(glMultiTexCoord2i, void, (GLenum target, GLint s, GLint t)) \
  F(glMultiTexCoord2iv, void, (GLenum target, const GLint *v)) \
  F(glMultiTexCoord2s, void, (GLenum target, GLshort s, GLshort t)) \
  F(glMultiTexCoord2sv, void, (GLenum target, const GLshort *v)) \
  F(glMultiTexCoord3d, void, (GLenum target, GLdouble s, GLdouble t, GLdouble r)) \
  F(glMultiTexCoord3dv, void, (GLenum target, const GLdouble *v)) \
  F(glMultiTexCoord3f, void, (GLenum target, GLfloat s, GLfloat t, GLfloat r)) \
  F(glMultiTexCoord3fv, void, (GLenum target, const GLfloat *v)) \
  F(glMultiTexCoord3i, void, (GLenum target, GLint s, GLint t, GLint r)) \
  F(glMultiTexCoord3iv, void, (GLenum target, const GLint *v)) \
  F(glMultiTexCoord3s, void, (GLenum target, GLshort s, GLshort t, GLshort r)) \
  F(glMultiTexCoord3sv, void, (GLenum target, const GLshort *v)) \
  F(glMultiTexCoord4d, void, (GLenum target, GLdouble s, GLdouble t, GLdouble r, GLdouble q)) \
  F(glMultiTexCoord4dv, void, (GLenum target, const GLdouble *v)) \
  F(glMultiTexCoord4f, void, (GLenum target, GLfloat s, GLfloat t, GLfloat r, GLfloat q)) \
  F(glMultiTexCoord4fv, void, (GLenum target, const GLfloat *v)) \
  F(glMultiTexCoord4i, void, (GLenum target, GLint s, GLint t, GLint r, GLint q)) \
  F(glMultiTexCoord4iv, void, (GLenum target, const GLint *v)) \
  F(glMultiTexCoord4s, void, (GLenum target, GLshort s, GLshort t, GLshort r, GLshort q)) \
  F(glMultiTexCoord4sv, void, (GLenum target, const GLshort *v)) \
  F(glSampleCoverage, void, (GLclampf value, GLboolean invert))

// Buffer objects and queries, the 19 functions of OpenGL 1.5. Both halves share one flag, so code
// that needs only vertex buffers still depends on the query functions being there. The result type
// is pasted directly in front of (*name), which is why glMapBuffer can give void* as its result:
// the declaration becomes extern void*(*glMapBuffer) with the parameters behind it. Sizes and
// offsets are GLsizeiptr and GLintptr, as wide as a pointer, while counts stay GLsizei; changing
// one for the other alters the call's signature and would no longer match the driver's function.
#define MGL_GL_BUFFER_OBJECTS(F) \
  F(glBeginQuery, void, (GLenum target, GLuint id)) \
  F(glBindBuffer, void, (GLenum target, GLuint buffer)) \
  F(glBufferData, void, (GLenum target, GLsizeiptr size, const void *data, GLenum usage)) \
  F(glBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, const void *data)) \
  F(glDeleteBuffers, void, (GLsizei n, const GLuint *buffers)) \
  F(glDeleteQueries, void, (GLsizei n, const GLuint *ids)) \
  F(glEndQuery, void, (GLenum target)) \
  F(glGenBuffers, void, (GLsizei n, GLuint *buffers)) \
  F(glGenQueries, void, (GLsizei n, GLuint *ids)) \
  F(glGetBufferParameteriv, void, (GLenum target, GLenum pname, GLint *params)) \
  F(glGetBufferPointerv, void, (GLenum target, GLenum pname, void **params)) \
  F(glGetBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, void *data)) \
  F(glGetQueryObjectiv, void, (GLuint id, GLenum pname, GLint *params)) \
  F(glGetQueryObjectuiv, void, (GLuint id, GLenum pname, GLuint *params)) \
  F(glGetQueryiv, void, (GLenum target, GLenum pname, GLint *params)) \
  F(glIsBuffer, GLboolean, (GLuint buffer)) \
  F(glIsQuery, GLboolean, (GLuint id)) \
  F(glMapBuffer, void*, (GLenum target, GLenum access)) \
  F(glUnmapBuffer, GLboolean, (GLenum target))

// The fixed-point calls known from OpenGL ES 1.x, 31 in number. A GLfixed is a 32-bit integer with
// 16 fraction bits: 1.0 is passed as 65536, 0.5 as 32768 and -2.0 as -131072. An integer handed
// over unscaled compiles without complaint and is read as a value 65536 times too small.
// glFrustumf and glOrthof are the exceptions in the list, taking ordinary floats, since desktop GL
// offers these two only with doubles. Desktop drivers often lack some of these functions, so a
// false flag here is a normal result and says nothing about the other groups.
#define MGL_GL_FIXED_POINT(F) \
  F(glAlphaFuncx, void, (GLenum func, GLfixed ref)) \
  F(glClearColorx, void, (GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha)) \
  F(glClearDepthx, void, (GLfixed depth)) \
  F(glColor4x, void, (GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha)) \
  F(glDepthRangex, void, (GLfixed n, GLfixed f)) \
  F(glFogx, void, (GLenum pname, GLfixed param)) \
  F(glFogxv, void, (GLenum pname, const GLfixed *param)) \
  F(glFrustumf, void, (GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f)) \
  F(glFrustumx, void, (GLfixed l, GLfixed r, GLfixed b, GLfixed t, GLfixed n, GLfixed f)) \
  F(glLightModelx, void, (GLenum pname, GLfixed param)) \
  F(glLightModelxv, void, (GLenum pname, const GLfixed *param)) \
  F(glLightx, void, (GLenum light, GLenum pname, GLfixed param)) \
  F(glLightxv, void, (GLenum light, GLenum pname, const GLfixed *params)) \
  F(glLineWidthx, void, (GLfixed width)) \
  F(glLoadMatrixx, void, (const GLfixed *m)) \
  F(glMaterialx, void, (GLenum face, GLenum pname, GLfixed param)) \
  F(glMaterialxv, void, (GLenum face, GLenum pname, const GLfixed *param)) \
  F(glMultMatrixx, void, (const GLfixed *m)) \
  F(glMultiTexCoord4x, void, (GLenum texture, GLfixed s, GLfixed t, GLfixed r, GLfixed q)) \
  F(glNormal3x, void, (GLfixed nx, GLfixed ny, GLfixed nz)) \
  F(glOrthof, void, (GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f)) \
  F(glOrthox, void, (GLfixed l, GLfixed r, GLfixed b, GLfixed t, GLfixed n, GLfixed f)) \
  F(glPointSizex, void, (GLfixed size)) \
  F(glPolygonOffsetx, void, (GLfixed factor, GLfixed units)) \
  F(glRotatex, void, (GLfixed angle, GLfixed x, GLfixed y, GLfixed z)) \
  F(glSampleCoveragex, void, (GLfixed value, GLboolean invert)) \
  F(glScalex, void, (GLfixed x, GLfixed y, GLfixed z)) \
  F(glTexEnvx, void, (GLenum target, GLenum pname, GLfixed param)) \
  F(glTexEnvxv, void, (GLenum target, GLenum pname, const GLfixed *params)) \
  F(glTexParameterx, void, (GLenum target, GLenum pname, GLfixed param)) \
  F(glTranslatex, void, (GLfixed x, GLfixed y, GLfixed z))

// Framebuffer and renderbuffer objects under their core names, as in OpenGL 3.0 and
// ARB_framebuffer_object. Each name is looked up exactly as typed, so a driver that offers only
// the older EXT_framebuffer_object, with names such as glBindFramebufferEXT, does not satisfy this
// group. Blitting and multisampled storage, once extensions of their own, belong to the same flag:
// when it is true, a multisampled renderbuffer can be both allocated and resolved without another
// check. glGenerateMipmap is here as well, because it arrived together with framebuffer objects,
// although it works on textures and needs no framebuffer.
#define MGL_GL_FRAME_BUFFERS(F) \
  F(glBindFramebuffer, void, (GLenum target, GLuint framebuffer)) \
  F(glBindRenderbuffer, void, (GLenum target, GLuint renderbuffer)) \
  F(glBlitFramebuffer, void, (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter)) \
  F(glCheckFramebufferStatus, GLenum, (GLenum target)) \
  F(glDeleteFramebuffers, void, (GLsizei n, const GLuint *framebuffers)) \
  F(glDeleteRenderbuffers, void, (GLsizei n, const GLuint *renderbuffers)) \
  F(glFramebufferRenderbuffer, void, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer)) \
  F(glFramebufferTexture1D, void, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
  F(glFramebufferTexture2D, void, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
  F(glFramebufferTexture3D, void, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level, GLint zoffset)) \
  F(glFramebufferTextureLayer, void, (GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer)) \
  F(glGenFramebuffers, void, (GLsizei n, GLuint *framebuffers)) \
  F(glGenRenderbuffers, void, (GLsizei n, GLuint *renderbuffers)) \
  F(glGenerateMipmap, void, (GLenum target)) \
  F(glGetFramebufferAttachmentParameteriv, void, (GLenum target, GLenum attachment, GLenum pname, GLint *params)) \
  F(glIsFramebuffer, GLboolean, (GLuint framebuffer)) \
  F(glIsRenderbuffer, GLboolean, (GLuint renderbuffer)) \
  F(glRenderbufferStorage, void, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height)) \
  F(glRenderbufferStorageMultisample, void, (GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height))

// All 93 functions of OpenGL 2.0. Besides shaders, uniforms and vertex attributes the list has
// state calls that came with the same version: glBlendEquationSeparate, glDrawBuffers and the
// separate stencil functions, which therefore depend on this flag too. Callers have to test the
// flag and not a pointer, since the pointers may be filled while the flag is deliberately kept
// false. An N in an attribute name means that integers are normalized: glVertexAttrib4Nubv turns
// the byte 255 into 1.0, whereas glVertexAttrib4ubv passes it on as 255.0. Mixing up the two
// compiles, as their signatures are equal.
#define MGL_GL_SHADER_PROGRAMS(F) \
  F(glAttachShader, void, (GLuint program, GLuint shader)) \
  F(glBindAttribLocation, void, (GLuint program, GLuint index, const GLchar *name)) \
  F(glBlendEquationSeparate, void, (GLenum modeRGB, GLenum modeAlpha)) \
  F(glCompileShader, void, (GLuint shader)) \
  F(glCreateProgram, GLuint, ()) \
  F(glCreateShader, GLuint, (GLenum type)) \
  F(glDeleteProgram, void, (GLuint program)) \
  F(glDeleteShader, void, (GLuint shader)) \
  F(glDetachShader, void, (GLuint program, GLuint shader)) \
  F(glDisableVertexAttribArray, void, (GLuint index)) \
  F(glDrawBuffers, void, (GLsizei n, const GLenum *bufs)) \
  F(glEnableVertexAttribArray, void, (GLuint index)) \
  F(glGetActiveAttrib, void, (GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name)) \
  F(glGetActiveUniform, void, (GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name)) \
  F(glGetAttachedShaders, void, (GLuint program, GLsizei maxCount, GLsizei *count, GLuint *shaders)) \
  F(glGetAttribLocation, GLint, (GLuint program, const GLchar *name)) \
  F(glGetProgramInfoLog, void, (GLuint program, GLsizei bufSize, GLsizei *length, GLchar *infoLog)) \
  F(glGetProgramiv, void, (GLuint program, GLenum pname, GLint *params)) \
  F(glGetShaderInfoLog, void, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog)) \
  F(glGetShaderSource, void, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *source)) \
  F(glGetShaderiv, void, (GLuint shader, GLenum pname, GLint *params)) \
  F(glGetUniformLocation, GLint, (GLuint program, const GLchar *name)) \
  F(glGetUniformfv, void, (GLuint program, GLint location, GLfloat *params)) \
  F(glGetUniformiv, void, (GLuint program, GLint location, GLint *params)) \
  F(glGetVertexAttribPointerv, void, (GLuint index, GLenum pname, void **pointer)) \
  F(glGetVertexAttribdv, void, (GLuint index, GLenum pname, GLdouble *params)) \
  F(glGetVertexAttribfv, void, (GLuint index, GLenum pname, GLfloat *params)) \
  F(glGetVertexAttribiv, void, (GLuint index, GLenum pname, GLint *params)) \
  F(glIsProgram, GLboolean, (GLuint program)) \
  F(glIsShader, GLboolean, (GLuint shader)) \
  F(glLinkProgram, void, (GLuint program)) \
  F(glShaderSource, void, (GLuint shader, GLsizei count, const GLchar *const*string, const GLint *length)) \
  F(glStencilFuncSeparate, void, (GLenum face, GLenum func, GLint ref, GLuint mask)) \
  F(glStencilMaskSeparate, void, (GLenum face, GLuint mask)) \
  F(glStencilOpSeparate, void, (GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass)) \
  F(glUniform1f, void, (GLint location, GLfloat v0)) \
  F(glUniform1fv, void, (GLint location, GLsizei count, const GLfloat *value)) \
  F(glUniform1i, void, (GLint location, GLint v0)) \
  F(glUniform1iv, void, (GLint location, GLsizei count, const GLint *value)) \
  F(glUniform2f, void, (GLint location, GLfloat v0, GLfloat v1)) \
  F(glUniform2fv, void, (GLint location, GLsizei count, const GLfloat *value)) \
  F(glUniform2i, void, (GLint location, GLint v0, GLint v1)) \
  F(glUniform2iv, void, (GLint location, GLsizei count, const GLint *value)) \
  F(glUniform3f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2)) \
  F(glUniform3fv, void, (GLint location, GLsizei count, const GLfloat *value)) \
  F(glUniform3i, void, (GLint location, GLint v0, GLint v1, GLint v2)) \
  F(glUniform3iv, void, (GLint location, GLsizei count, const GLint *value)) \
  F(glUniform4f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3)) \
  F(glUniform4fv, void, (GLint location, GLsizei count, const GLfloat *value)) \
  F(glUniform4i, void, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3)) \
  F(glUniform4iv, void, (GLint location, GLsizei count, const GLint *value)) \
  F(glUniformMatrix2fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value)) \
  F(glUniformMatrix3fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value)) \
  F(glUniformMatrix4fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value)) \
  F(glUseProgram, void, (GLuint program)) \
  F(glValidateProgram, void, (GLuint program)) \
  F(glVertexAttrib1d, void, (GLuint index, GLdouble x)) \
  F(glVertexAttrib1dv, void, (GLuint index, const GLdouble *v)) \
  F(glVertexAttrib1f, void, (GLuint index, GLfloat x)) \
  F(glVertexAttrib1fv, void, (GLuint index, const GLfloat *v)) \
  F(glVertexAttrib1s, void, (GLuint index, GLshort x)) \
  F(glVertexAttrib1sv, void, (GLuint index, const GLshort *v)) \
  F(glVertexAttrib2d, void, (GLuint index, GLdouble x, GLdouble y)) \
  F(glVertexAttrib2dv, void, (GLuint index, const GLdouble *v)) \
  F(glVertexAttrib2f, void, (GLuint index, GLfloat x, GLfloat y)) \
  F(glVertexAttrib2fv, void, (GLuint index, const GLfloat *v)) \
  F(glVertexAttrib2s, void, (GLuint index, GLshort x, GLshort y)) \
  F(glVertexAttrib2sv, void, (GLuint index, const GLshort *v)) \
  F(glVertexAttrib3d, void, (GLuint index, GLdouble x, GLdouble y, GLdouble z)) \
  F(glVertexAttrib3dv, void, (GLuint index, const GLdouble *v)) \
  F(glVertexAttrib3f, void, (GLuint index, GLfloat x, GLfloat y, GLfloat z)) \
  F(glVertexAttrib3fv, void, (GLuint index, const GLfloat *v)) \
  F(glVertexAttrib3s, void, (GLuint index, GLshort x, GLshort y, GLshort z)) \
  F(glVertexAttrib3sv, void, (GLuint index, const GLshort *v)) \
  F(glVertexAttrib4Nbv, void, (GLuint index, const GLbyte *v)) \
  F(glVertexAttrib4Niv, void, (GLuint index, const GLint *v)) \
  F(glVertexAttrib4Nsv, void, (GLuint index, const GLshort *v)) \
  F(glVertexAttrib4Nub, void, (GLuint index, GLubyte x, GLubyte y, GLubyte z, GLubyte w)) \
  F(glVertexAttrib4Nubv, void, (GLuint index, const GLubyte *v)) \
  F(glVertexAttrib4Nuiv, void, (GLuint index, const GLuint *v)) \
  F(glVertexAttrib4Nusv, void, (GLuint index, const GLushort *v)) \
  F(glVertexAttrib4bv, void, (GLuint index, const GLbyte *v)) \
  F(glVertexAttrib4d, void, (GLuint index, GLdouble x, GLdouble y, GLdouble z, GLdouble w)) \
  F(glVertexAttrib4dv, void, (GLuint index, const GLdouble *v)) \
  F(glVertexAttrib4f, void, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)) \
  F(glVertexAttrib4fv, void, (GLuint index, const GLfloat *v)) \
  F(glVertexAttrib4iv, void, (GLuint index, const GLint *v)) \
  F(glVertexAttrib4s, void, (GLuint index, GLshort x, GLshort y, GLshort z, GLshort w)) \
  F(glVertexAttrib4sv, void, (GLuint index, const GLshort *v)) \
  F(glVertexAttrib4ubv, void, (GLuint index, const GLubyte *v)) \
  F(glVertexAttrib4uiv, void, (GLuint index, const GLuint *v)) \
  F(glVertexAttrib4usv, void, (GLuint index, const GLushort *v)) \
  F(glVertexAttribPointer, void, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer))

// Saving a linked program and loading it again, from OpenGL 4.1 or ARB_get_program_binary. The
// group has its own flag so that a context without it still reports shader programs as usable;
// callers then compile from source. The functions work as a set: glProgramParameteri gives the
// retrievable hint before linking, glGetProgramBinary returns the bytes together with a format,
// and glProgramBinary needs exactly that format back. A driver may refuse a binary, for instance
// after an update, so a load has to be followed by a look at the link status, with the source kept
// at hand.
#define MGL_GL_PROGRAM_BINARY(F) \
  F(glGetProgramBinary, void, (GLuint program, GLsizei bufSize, GLsizei *length, GLenum *binaryFormat, void *binary)) \
  F(glProgramBinary, void, (GLuint program, GLenum binaryFormat, const void *binary, GLsizei length)) \
  F(glProgramParameteri, void, (GLuint program, GLenum pname, GLint value))

// Vertex array objects, from OpenGL 3.0 or ARB_vertex_array_object. They are kept apart from
// buffer objects and shader programs because a 2.x context can have both of those and still lack
// these four. A vertex array remembers the attribute pointers, the enabled attributes and the
// element buffer binding, so code that finds the flag false has to set that state again itself
// before a draw. Unlike buffers and textures, the objects are not shared between contexts: a name
// from glGenVertexArrays is valid, and can be deleted, only in the context that created it.
#define MGL_GL_VERTEX_ARRAYS(F) \
  F(glBindVertexArray, void, (GLuint array)) \
  F(glDeleteVertexArrays, void, (GLsizei n, const GLuint *arrays)) \
  F(glGenVertexArrays, void, (GLsizei n, GLuint *arrays)) \
  F(glIsVertexArray, GLboolean, (GLuint array))

#define MGL_GL_TEXTURE_3D_MULTISAMPLE(F) \
  F(glTexImage3D, void, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void *pixels)) \
  F(glTexSubImage3D, void, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type, const void *pixels)) \
  F(glGetMultisamplefv, void, (GLenum pname, GLuint index, GLfloat *val)) \
  F(glSampleMaski, void, (GLuint maskNumber, GLbitfield mask)) \
  F(glTexImage2DMultisample, void, (GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height, GLboolean fixedsamplelocations)) \
  F(glTexImage3DMultisample, void, (GLenum target, GLsizei samples, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLboolean fixedsamplelocations))

// Instanced drawing. The two draw calls belong to OpenGL 3.1 and glVertexAttribDivisor to 3.3, so
// a 3.1 context may provide the first two and still leave the flag false. That is the useful
// answer, because without the divisor no attribute can advance per instance. The divisor says how
// many instances share one element: 0 advances per vertex, 1 per instance, and with 2 a draw of 6
// instances reads 3 elements. It stays set on the attribute after the draw, so it has to go back
// to 0 before the attribute is used for ordinary geometry.
#define MGL_GL_INSTANCING(F) \
  F(glDrawArraysInstanced, void, (GLenum mode, GLint first, GLsizei count, GLsizei instancecount)) \
  F(glDrawElementsInstanced, void, (GLenum mode, GLsizei count, GLenum type, const void *indices, GLsizei instancecount)) \
  F(glVertexAttribDivisor, void, (GLuint index, GLuint divisor))

// Compute dispatch with what it needs around it: textures of immutable storage, image bindings and
// the memory barrier. All but glDispatchCompute date from OpenGL 4.2 and that one from 4.3, so a
// 4.2 context can fill five of the six pointers and still have the flag false. The arguments of
// glDispatchCompute count work groups, not pixels: with a local size of 8, a row of 256 pixels
// takes 32 groups and one of 257 takes 33. Image writes are not ordered against later reads by
// themselves, which is why glMemoryBarrier belongs to the same set.
#define MGL_GL_COMPUTE(F) \
  F(glTexStorage1D, void, (GLenum target, GLsizei levels, GLenum internalformat, GLsizei width)) \
  F(glTexStorage2D, void, (GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height)) \
  F(glTexStorage3D, void, (GLenum target, GLsizei levels, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth)) \
  F(glBindImageTexture, void, (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format)) \
  F(glMemoryBarrier, void, (GLbitfield barriers)) \
  F(glDispatchCompute, void, (GLuint num_groups_x, GLuint num_groups_y, GLuint num_groups_z))

// Functions of OpenGL 1.1 and earlier, 65 in all, which any desktop context of a compatible
// profile has; hence no flag. They are still pointers like the rest, so a lookup handed to the
// loader has to answer these names too. On Windows that takes care, as wglGetProcAddress does not
// return the 1.1 functions, which opengl32.dll exports itself. The fixed-function calls, from
// glAlphaFunc and glMatrixMode to glShadeModel, do not exist in a core profile. An entry with a
// new GL type also needs a using declaration beside the pointer declarations, or it will not
// compile.
#define MGL_GL_CORE_1_1(F) \
  F(glBindTexture, void, (GLenum target, GLuint texture)) \
  F(glBlendFunc, void, (GLenum sfactor, GLenum dfactor)) \
  F(glClear, void, (GLbitfield mask)) \
  F(glClearColor, void, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)) \
  F(glClearDepth, void, (GLclampd depth)) \
  F(glClearStencil, void, (GLint s)) \
  F(glColorMask, void, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha)) \
  F(glCullFace, void, (GLenum mode)) \
  F(glDeleteTextures, void, (GLsizei n, const GLuint *textures)) \
  F(glDepthFunc, void, (GLenum func)) \
  F(glDepthMask, void, (GLboolean flag)) \
  F(glDrawBuffer, void, (GLenum buf)) \
  F(glDisable, void, (GLenum cap)) \
  F(glDisableClientState, void, (GLenum cap)) \
  F(glDrawArrays, void, (GLenum mode, GLint first, GLsizei count)) \
  F(glDrawElements, void, (GLenum mode, GLsizei count, GLenum type, const void *indices)) \
  F(glEnable, void, (GLenum cap)) \
  F(glEnableClientState, void, (GLenum cap)) \
  F(glFinish, void, ()) \
  F(glFlush, void, ()) \
  F(glFrontFace, void, (GLenum mode)) \
  F(glGenTextures, void, (GLsizei n, GLuint *textures)) \
  F(glGetBooleanv, void, (GLenum pname, GLboolean *params)) \
  F(glGetError, GLenum, ()) \
  F(glGetFloatv, void, (GLenum pname, GLfloat *params)) \
  F(glGetIntegerv, void, (GLenum pname, GLint *params)) \
  F(glGetString, const GLubyte*, (GLenum name)) \
  F(glGetTexImage, void, (GLenum target, GLint level, GLenum format, GLenum type, void *pixels)) \
  F(glGetTexParameteriv, void, (GLenum target, GLenum pname, GLint *params)) \
  F(glPixelStorei, void, (GLenum pname, GLint param)) \
  F(glPolygonMode, void, (GLenum face, GLenum mode)) \
  F(glPolygonOffset, void, (GLfloat factor, GLfloat units)) \
  F(glReadPixels, void, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels)) \
  F(glScissor, void, (GLint x, GLint y, GLsizei width, GLsizei height)) \
  F(glStencilFunc, void, (GLenum func, GLint ref, GLuint mask)) \
  F(glStencilMask, void, (GLuint mask)) \
  F(glStencilOp, void, (GLenum fail, GLenum zfail, GLenum zpass)) \
  F(glTexImage2D, void, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels)) \
  F(glTexParameterf, void, (GLenum target, GLenum pname, GLfloat param)) \
  F(glTexParameteri, void, (GLenum target, GLenum pname, GLint param)) \
  F(glTexSubImage2D, void, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels)) \
  F(glViewport, void, (GLint x, GLint y, GLsizei width, GLsizei height)) \
  F(glAlphaFunc, void, (GLenum func, GLclampf ref)) \
  F(glLoadIdentity, void, ()) \
  F(glLoadMatrixf, void, (const GLfloat *m)) \
  F(glMatrixMode, void, (GLenum mode)) \
  F(glMultMatrixf, void, (const GLfloat *m)) \
  F(glScalef, void, (GLfloat x, GLfloat y, GLfloat z)) \
  F(glColorPointer, void, (GLint size, GLenum type, GLsizei stride, const void *ptr)) \
  F(glNormalPointer, void, (GLenum type, GLsizei stride, const void *ptr)) \
  F(glTexCoordPointer, void, (GLint size, GLenum type, GLsizei stride, const void *ptr)) \
  F(glVertexPointer, void, (GLint size, GLenum type, GLsizei stride, const void *ptr)) \
  F(glLightfv, void, (GLenum light, GLenum pname, const GLfloat *params)) \
  F(glLightModelfv, void, (GLenum pname, const GLfloat *params)) \
  F(glMaterialfv, void, (GLenum face, GLenum pname, const GLfloat *params)) \
  F(glFogf, void, (GLenum pname, GLfloat param)) \
  F(glFogfv, void, (GLenum pname, const GLfloat *params)) \
  F(glFogi, void, (GLenum pname, GLint param)) \
  F(glTexEnvi, void, (GLenum target, GLenum pname, GLint param)) \
  F(glTexEnvfv, void, (GLenum target, GLenum pname, const GLfloat *params)) \
  F(glShadeModel, void, (GLenum mode)) \
  F(glColor4f, void, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)) \
  F(glLineWidth, void, (GLfloat width)) \
  F(glPointSize, void, (GLfloat size)) \
  F(glHint, void, (GLenum target, GLenum mode))

// Hands each list to G by its name, and G decides what to expand it with: G(flag, list) calls
// list(F). The flags are named only where G uses its first argument, so counting and declaring
// work without them. The order here and within the lists fixes the index of a name. The groups
// hold 46, 19, 31, 19, 93, 3, 4, 6, 3 and 6 functions, 230 together: glActiveTexture has index 0,
// glBeginQuery 46 and glBindTexture, the first GL 1.1 function, 230. A // comment between the
// entries would swallow the lines after it, because the backslashes join them first.
#define MGL_GL_FUNCTION_GROUPS(G) \
  G(&g_glHasMultitexture, MGL_GL_MULTITEXTURE) \
  G(&g_glHasBufferObjects, MGL_GL_BUFFER_OBJECTS) \
  G(&g_glHasFixedPoint, MGL_GL_FIXED_POINT) \
  G(&g_glHasFrameBuffers, MGL_GL_FRAME_BUFFERS) \
  G(&g_glHasShaderPrograms, MGL_GL_SHADER_PROGRAMS) \
  G(&g_glHasProgramBinary, MGL_GL_PROGRAM_BINARY) \
  G(&g_glHasVertexArrays, MGL_GL_VERTEX_ARRAYS) \
  G(nullptr, MGL_GL_TEXTURE_3D_MULTISAMPLE) \
  G(&g_glHasInstancing, MGL_GL_INSTANCING) \
  G(&g_glHasCompute, MGL_GL_COMPUTE)
