// MGL_GL_CHECK(call): makes the GL call, then the GL call check
// (MGLOpenGLContext::CheckGLCall) with a label made from the call's own text,
// so the label cannot name another function than the one called.
//
// The label is the called function's name and, in parentheses, its constant
// arguments in GL spelling: `gl::NAME` becomes GL_NAME, a number literal
// stays while only constants precede it, every other argument is left empty
// in its place, and nothing follows the last one kept
// ("glBindBuffer(GL_ARRAY_BUFFER,0)" for glBindBuffer(gl::ARRAY_BUFFER, 0),
// "glTexParameteri(,GL_TEXTURE_MIN_FILTER)" for
// glTexParameteri(target, gl::TEXTURE_MIN_FILTER, f), "glTexImage2D" for
// glTexImage2D(target, 0, ...), "glBlendFunc" for glBlendFunc(a, b)).
// An assignment before the call is left out too, so a call whose result is
// kept is checked as MGL_GL_CHECK(name = glCreateProgram()).
//
// The label is built at compile time into static storage: the check keeps a
// pointer to the last succeeded label. The expression's value is the
// check's: true without a GL error.
#pragma once
#include <cstddef>

#include "common/mirelgl/gl/mgl_opengl_context.h"

namespace MirelGL {
namespace gl_check {

template <size_t N>
struct CallText {
  char text[N] = {};
  constexpr CallText(const char (&call)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = call[i];
  }
};

constexpr bool IsIdentifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A number literal: digits, a hex form or a suffix; no sign, no expression.
constexpr bool IsNumber(const char* s, size_t n) {
  if (n == 0 || s[0] < '0' || s[0] > '9') return false;
  for (size_t i = 0; i < n; ++i)
    if (!IsIdentifier(s[i]) && s[i] != '.') return false;
  return true;
}

// `gl::NAME` with NAME one identifier.
constexpr bool IsGLName(const char* s, size_t n) {
  if (n < 5 || s[0] != 'g' || s[1] != 'l' || s[2] != ':' || s[3] != ':') return false;
  for (size_t i = 4; i < n; ++i)
    if (!IsIdentifier(s[i])) return false;
  return true;
}

template <size_t N>
struct Label {
  char text[N] = {};

  constexpr explicit Label(const CallText<N>& call) {
    const char* s = call.text;
    // The call's opening parenthesis and the name just before it.
    size_t open = 0;
    while (s[open] && s[open] != '(') ++open;
    size_t name = open;
    while (name > 0 && s[name - 1] == ' ') --name;
    size_t end = name;
    while (name > 0 && IsIdentifier(s[name - 1])) --name;
    size_t out = 0;
    for (size_t i = name; i < end; ++i) text[out++] = s[i];
    if (!s[open]) return;
    // The arguments, split at commas outside nested brackets. GL names are
    // kept in place, numbers only while every argument before them is kept
    // (a number after a variable says little); nothing after the last kept.
    size_t from[N] = {}, to[N] = {};
    bool keep[N] = {};
    size_t count = 0, kept = 0;
    bool run = true;
    size_t i = open + 1;
    int depth = 0;
    while (s[i] && !(depth == 0 && s[i] == ')')) {
      while (s[i] == ' ') ++i;
      const size_t first = i;
      while (s[i] && !(depth == 0 && (s[i] == ',' || s[i] == ')'))) {
        if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
        if (s[i] == ')' || s[i] == ']' || s[i] == '}') --depth;
        ++i;
      }
      size_t last = i;
      while (last > first && s[last - 1] == ' ') --last;
      const bool glName = IsGLName(s + first, last - first);
      const bool number = IsNumber(s + first, last - first);
      from[count] = first, to[count] = last;
      keep[count] = glName || (number && run);
      run = run && keep[count];
      if (keep[count]) kept = count + 1;
      ++count;
      if (s[i] == ',') ++i;
    }
    for (size_t a = 0; a < kept; ++a) {
      text[out++] = a ? ',' : '(';
      if (!keep[a]) continue;
      const char* arg = s + from[a];
      const size_t n = to[a] - from[a];
      if (IsGLName(arg, n)) {
        text[out++] = 'G', text[out++] = 'L', text[out++] = '_';
        for (size_t k = 4; k < n; ++k) text[out++] = arg[k];
      } else {
        for (size_t k = 0; k < n; ++k) text[out++] = arg[k];
      }
    }
    if (kept) text[out++] = ')';
    for (size_t k = out; k < N; ++k) text[k] = '\0';
  }
};

template <CallText kCall>
inline constexpr Label<sizeof(kCall.text)> kLabel{kCall};

// The called function's name and, in parentheses, what the call is for.
template <size_t N, size_t M>
struct NamedLabel {
  char text[N + M + 1] = {};

  constexpr NamedLabel(const CallText<N>& call, const CallText<M>& what) {
    const Label<N> name(call);
    size_t out = 0;
    while (name.text[out] && name.text[out] != '(') text[out] = name.text[out], ++out;
    text[out++] = '(';
    for (size_t i = 0; what.text[i]; ++i) text[out++] = what.text[i];
    text[out++] = ')';
  }
};

template <CallText kCall, CallText kWhat>
inline constexpr NamedLabel<sizeof(kCall.text), sizeof(kWhat.text)> kNamedLabel{kCall, kWhat};

}  // namespace gl_check
}  // namespace MirelGL

// MGL_GL_CHECK_FOR(call, what): the same with "name(what)" as the label,
// for a call whose arguments do not tell what it writes (a uniform's name).
#define MGL_GL_CHECK_FOR(call, what)                                                          \
  ((void)(call), ::MirelGL::MGLOpenGLContext::CheckGLCall(                                   \
                     ::MirelGL::gl_check::kNamedLabel<::MirelGL::gl_check::CallText(#call),  \
                                                      ::MirelGL::gl_check::CallText(#what)>.text))

// MGL_GL_CHECK_AFTER(function): one check after several calls (a loop, or
// a call and its clean-up), labelled with the function the check is for;
// the name must be an entry point.
#define MGL_GL_CHECK_AFTER(function) \
  (static_cast<void>(&::MirelGL::function), ::MirelGL::MGLOpenGLContext::CheckGLCall(#function))

#define MGL_GL_CHECK(call)                                                                   \
  ((void)(call), ::MirelGL::MGLOpenGLContext::CheckGLCall(                                    \
                     ::MirelGL::gl_check::kLabel<::MirelGL::gl_check::CallText(#call)>.text))
