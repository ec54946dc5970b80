// The environment's launch checks: the application update check (version
// list, prompt, update command) and the launch requirements (free memory,
// the JIT's processor features).
//
// The version list comes from the application framework's registration,
// the JIT features from the virtual machine's (s_application_services.h).
// A list named by a plain http URL is never fetched: its package
// conditions get evaluated and its command run, and anyone on the path
// could rewrite it. It is treated as unreachable.
#include <cstdio>
#include <string>

#include "system/s_application_services.h"
#include "system/s_environment.h"
#include "system/s_shell_helpers.h"
#include "system/s_system.h"
#include "system/s_trace.h"

namespace MSystem {

namespace {

// Two-language defaults: ESC "[jp]" text 0 ESC "[en]" text 0.
constexpr char16_t kConfirmUpdateApp[] =
    u"\x1b[jp]以下の更新ファイルをダウンロードしますか？\n\n%(0)\0"
    u"\x1b[en]Will you download following files;\n\n%(0)";
constexpr char16_t kConfirmReqMemory[] =
    u"\x1b[jp]メモリの空き容量が不足しています。\n（推奨空きメモリサイズ：%(0) MB）\n起動しますか？\0"
    u"\x1b[en]Not enough memory to launch.\n(recommends : %(0) MB)\nWill you launch?";
constexpr char16_t kConfirmReqJITFeatures[] =
    u"\x1b[jp]CPU が推奨環境の条件を満たしていません。\n（実行に十分なパフォーマンスが得られない可能性があります）\n起動しますか？\0"
    u"\x1b[en]Not recommended processor features.\n(Will not be enough performance to run)\nWill you launch?";

constexpr int32_t kBoxOKCancel = 1;
constexpr int32_t kAnswerOK = 0;

// "%(0)" becomes the argument and '\' 'n' a line feed, in one pass.
SString FillPrompt(const SString& prompt, const char16_t* argument) {
  const SString::SMappingPair table[] = {{u"%(0)", argument}, {u"\\n", u"\n"}};  // sorted by key
  return prompt.MappingFilter(table, 2);
}

std::string NarrowURL(const SString& url) {
  SArray<unsigned char> bytes;
  const unsigned char* p = url.ToMultiByte(bytes);
  return p ? reinterpret_cast<const char*>(p) : "";
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Program and parameters of the update command: a quoted program ends at
// its matching quote, else at the first white space.
void SplitCommand(const SString& command, SString& program, SString& parameters) {
  const char16_t* p = command.GetString();
  if (!p) p = u"";
  while (IsBlank(*p)) ++p;
  const char16_t* start = p;
  if (*p == u'"' || *p == u'\'') {
    char16_t quote = *p++;
    start = p;
    while (*p && *p != quote) ++p;
    program = SString(start, static_cast<int32_t>(p - start));
    if (*p) ++p;
  } else {
    while (*p && !IsBlank(*p)) ++p;
    program = SString(start, static_cast<int32_t>(p - start));
  }
  while (IsBlank(*p)) ++p;
  parameters = SString(p);
}

}  // namespace

int32_t SEnvironment::CheckApplicationUpdate(SProgressiveUserInterface* progress) {
  if (!progress) progress = this;
  if (m_strUpdateURL.GetTextLength() == 0) return 0;
  if (IsPlainHttpURL(m_strUpdateURL.GetString())) {
    Trace("update check: %s refused: plain http can be rewritten on the way\n", NarrowURL(m_strUpdateURL).c_str());
    return 0;
  }
  SVersionListInterface* versions = CreateVersionList();
  if (!versions) return 0;
  int32_t result = 0;
  int32_t count = 0;
  if (versions->Open(m_strUpdateURL.GetString()) == 0) count = versions->CollectPackages(m_nUpdateVersion);
  bool start = count > 0;
  if (start && !m_bUpdateNoConfirm) {
    SString lines;
    for (int32_t i = 0; i < count; ++i) {
      SVersionPackageSummary summary;
      if (!versions->GetPackageSummary(i, summary)) continue;
      // "%s (%dfiles, %dKB)\n": the counts as the 32-bit numbers they were.
      char counts[64];
      snprintf(counts, sizeof counts, " (%dfiles, %dKB)\n", static_cast<int32_t>(summary.files),
               static_cast<int32_t>(summary.totalBytes >> 10));
      lines += summary.displayName;
      lines += SString(counts);
    }
    SString prompt;
    GetText(prompt, u"ID_CONFIRM_UPDATE_APP", SelectLanguageText(kConfirmUpdateApp));
    prompt = FillPrompt(prompt, lines.GetString() ? lines.GetString() : u"");
    if (progress->ShowMessage(prompt.GetString(), m_strAppName.GetString(), kBoxOKCancel) != kAnswerOK) {
      start = false;
      result = m_bUpdateMust ? 2 : 0;
    }
  }
  delete versions;
  if (!start) return result;

  SString program, parameters;
  SplitCommand(m_strUpdateCommand, program, parameters);
  int32_t shell = parameters.GetTextLength()
                      ? OpenShellFile(parameters.GetString(), program.GetString(), nullptr, 0, nullptr)
                      : OpenShellFile(program.GetString(), nullptr, nullptr, 0, nullptr);
  return shell == 0 ? 2 : 0;
}

int32_t SEnvironment::CheckRequirement() {
  if (m_nRequiredMemory) {
    MEMORY_STATUS status{};
    GetLaunchMemoryStatus(&status);
    // The smaller non-zero figure: on x86-64 the free address space is
    // vast and would hide a machine short of memory.
    uint64_t available = status.availablePhysical;
    if (status.availableVirtual && (!available || status.availableVirtual < available))
      available = status.availableVirtual;
    if (available && available / 0x100000 < m_nRequiredMemory) {
      char number[16];
      snprintf(number, sizeof number, "%u", m_nRequiredMemory);
      SString prompt, required(number);
      GetText(prompt, u"ID_CONFIRM_REQ_MEMORY", SelectLanguageText(kConfirmReqMemory));
      prompt = FillPrompt(prompt, required.GetString());
      if (ShowWindowMessageBox(prompt.GetString(), m_strAppName.GetString(), kBoxOKCancel, nullptr) != kAnswerOK)
        return 1;
    }
  }
  if (m_nRequiredFeatures & ~GetJITProcessorSupport()) {
    SString prompt;
    GetText(prompt, u"ID_CONFIRM_REQ_JIT_FEATURES", SelectLanguageText(kConfirmReqJITFeatures));
    if (ShowWindowMessageBox(prompt.GetString(), m_strAppName.GetString(), kBoxOKCancel, nullptr) != kAnswerOK)
      return 1;
  }
  return 0;
}

}  // namespace MSystem
