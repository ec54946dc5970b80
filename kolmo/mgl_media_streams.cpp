/*
 * Defines the class records of three abstract streams and the table that pairs each script class
 * name with its null-ended list of method names.
 */
#include "kolmo/mgl_media_streams.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioInputStream, "MirelGL::MGLAudioInputStream")
ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioOutputStream, "MirelGL::MGLAudioOutputStream")
ZSL_IMPLEMENT_NAMED_CLASS(MGLVideoOutputStream, "MirelGL::MGLVideoOutputStream")

namespace {

// The order follows the slots of MGLAudioInputStream: entry 3, readAudio, stands for ReadAudio.
// Changing the order on one side only would pair names with the wrong operations.
const char* const kAudioInput[] = {"getAudioFormat", "getAudioOptinalInfo", "getAudioLength", "readAudio",
                                   "seekAudio", nullptr};
const char* const kAudioOutput[] = {"prepareAudio", "writeAudio", nullptr};
const char* const kVideoInput[] = {"getImageFormat", "getVideoOptinalInfo", "getVideoLength", "getVideoDuration",
                                   "readFrame",      "seekFrame",           nullptr};
const char* const kVideoOutput[] = {"prepareVideo", "writeFrame", nullptr};

}  // namespace

const MediaStreamScriptMethods kMediaStreamScriptMethods[4] = {
    {"AudioInputStream", kAudioInput},
    {"AudioOutputStream", kAudioOutput},
    {"VideoInputStream", kVideoInput},
    {"VideoOutputStream", kVideoOutput},
};

}  // namespace MirelGL
