/*
 * Checks how parser errors and warnings are reported by a plain interface that ignores them, a
 * tracer that writes errors to the debug output, and a logger that stores records and can also
 * trace. Each test passes an SStringParser to OnError or OnWarning, and the parser's position and
 * file name supply the location. The results are read back from a DebugCapture or from the
 * logger's records.
 */
#include "system/s_parser_error.h"

#include <gtest/gtest.h>

#include <string>

#include "system/s_string_parser.h"
#include "tests/support/debug_capture.h"
#include "tests/support/utf8.h"


namespace s_parser_error_test {
using namespace MSystem;

// Built from pointer and length, so a null character inside the text would not cut the comparison
// short.
std::u16string Str(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }


TEST(ParserErrorTest, InterfaceAndTracer) {
  SStringParser parser(u"x");
  DebugCapture capture;
  SParserErrorInterface plain;
  plain.OnError(parser, u"ignored");
  plain.OnWarning(parser, u"ignored");
  SParserErrorTracer tracer;
  tracer.OnWarning(parser, u"quiet");
  // Still empty after three calls: the interface ignores both kinds, and the tracer stays silent
  // on warnings.
  EXPECT_EQ(capture.Text(), "");
  tracer.OnError(parser, u"閉じ括弧がありません");
  EXPECT_EQ(capture.Text(), U8(u8"parser error: 閉じ括弧がありません\n"));
  EXPECT_STREQ(tracer.GetTracerName(), "parser");

  EXPECT_STREQ(plain.GetClassName(), "MSystem::SParserErrorInterface");
  EXPECT_TRUE(plain.IsKindOf(&SParserErrorInterface::m_RuntimeClass));
  EXPECT_FALSE(plain.IsKindOf(&SParserErrorTracer::m_RuntimeClass));
  SParserErrorInterface& asInterface = tracer;
  EXPECT_STREQ(asInterface.GetClassName(), "MSystem::SParserErrorInterface");  // not virtual there
  EXPECT_STREQ(tracer.GetClassName(), "MSystem::SParserErrorTracer");
  EXPECT_TRUE(tracer.IsKindOf(&SParserErrorInterface::m_RuntimeClass));
  EXPECT_EQ(tracer.DynamicCast(&SParserErrorInterface::m_RuntimeClass), &tracer);
  EXPECT_EQ(tracer.DynamicCast(&SParserErrorLogger::m_RuntimeClass), nullptr);

  SParserErrorLogger logger;
  // From the tracer down the class name is virtual: the same call through a base reference now
  // reports the logger.
  SParserErrorTracer& asTracer = logger;
  EXPECT_STREQ(asTracer.GetClassName(), "MSystem::SParserErrorLogger");
  EXPECT_TRUE(asTracer.IsKindOf(&SParserErrorTracer::m_RuntimeClass));
  EXPECT_TRUE(asTracer.IsKindOf(&SParserErrorInterface::m_RuntimeClass));
  EXPECT_EQ(asTracer.DynamicCast(&SParserErrorTracer::m_RuntimeClass), &logger);
  EXPECT_EQ(asTracer.DynamicCast(&SString::m_RuntimeClass), nullptr);
}

TEST(ParserErrorTest, LoggerRecordsPositions) {
  SStringParser parser(u"ab\ncd");
  parser.SetFileName(u"C:\\data\\a.txt");
  parser.SetPosition(3);
  SParserErrorLogger logger;
  logger.SetUserValue(7);
  DebugCapture capture;
  logger.OnError(parser, u"bad");
  logger.OnWarning(parser, u"odd");
  EXPECT_EQ(capture.Text(), "");  // tracing is off at construction
  ASSERT_EQ(logger.GetErrorCount(), 1u);
  ASSERT_EQ(logger.GetWarningCount(), 1u);
  const SParserErrorRecord* record = logger.GetErrorAt(0);
  EXPECT_EQ(record->line, 2);
  EXPECT_EQ(record->column, 1);
  EXPECT_EQ(Str(record->lineText), u"cd");
  EXPECT_EQ(Str(record->fileName), u"C:\\data\\a.txt");
  EXPECT_EQ(Str(record->message), u"bad");
  EXPECT_EQ(record->userValue, 7);
  EXPECT_EQ(Str(logger.GetWarningAt(0)->message), u"odd");
  // An index equal to the count yields null.
  EXPECT_EQ(logger.GetErrorAt(1), nullptr);
  EXPECT_EQ(logger.GetWarningAt(1), nullptr);
  // Collecting the line text leaves the parser where it was, so parsing can go on after a report.
  EXPECT_EQ(parser.GetPosition(), 3u);

  // A parser without a file name gives an empty one.
  SStringParser unnamed(u"x");
  logger.OnError(unnamed, u"e2");
  EXPECT_EQ(Str(logger.GetErrorAt(1)->fileName), u"");

  SParserErrorRecord* added = new SParserErrorRecord;
  added->line = 9;
  logger.AddWarning(added);
  // The logger keeps the very pointer it was given, not a copy.
  EXPECT_EQ(logger.GetWarningAt(1), added);

  logger.EnableTrace();
  // Clearing drops the records only; the user value and both trace switches survive.
  logger.ClearMessages();
  EXPECT_EQ(logger.GetErrorCount(), 0u);
  EXPECT_EQ(logger.GetWarningCount(), 0u);
  EXPECT_EQ(logger.GetUserValue(), 7);
  EXPECT_TRUE(logger.IsTracingErrors());
  EXPECT_TRUE(logger.IsTracingWarnings());
}

// A parser of a named file gives the tracer's line its file and line.
TEST(ParserErrorTest, TracerNamesTheFileAndLine) {
  SStringParser parser(u"one\ntwo\nlet x = ;\nend");
  parser.SetFileName(u"scripts/main.ks");
  parser.SetPosition(8 + 4);  // line 3, column 5
  SParserErrorTracer tracer;
  DebugCapture capture;
  tracer.OnError(parser, u"bad token");
  EXPECT_EQ(capture.Text(), "parser error: scripts/main.ks(3): bad token\n");
  capture.Clear();
  // Without a file name the whole "file(line): " prefix goes, line number included.
  parser.SetFileName(u"");
  tracer.OnError(parser, u"bad token");
  EXPECT_EQ(capture.Text(), "parser error: bad token\n");
}

TEST(ParserErrorTest, LoggerTracesErrorsWithTheirPosition) {
  SStringParser parser(u"one\ntwo\nlet x = ;\nend");
  parser.SetPosition(8 + 4);  // line 3, column 5
  SParserErrorLogger logger;
  logger.EnableTrace();
  DebugCapture capture;
  logger.OnError(parser, u"bad token");
  EXPECT_EQ(capture.Text(), U8(u8"parser error: bad token\n(3行 5桁):let x = ;\n\n"));
  capture.Clear();
  logger.OnWarning(parser, u"見慣れない記号");
  EXPECT_EQ(capture.Text(), U8(u8"parser warning: 見慣れない記号\n"));
  // Tracing comes on top of recording: the error is still stored.
  EXPECT_EQ(logger.GetErrorAt(0)->column, 5);
}

}  // namespace s_parser_error_test
