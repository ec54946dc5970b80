#include "legacy/sound/e_wave_mixer_channel.h"

#include "zsl/zsl_heap.h"

// Channels live on the default heap like the streams that own them.
void* WAVE_MIXER_CHANNEL::operator new(size_t size) noexcept { return zslHeapAllocate(zslGetGlobalHeap(), size, 0); }
void WAVE_MIXER_CHANNEL::operator delete(void* pointer) noexcept { zslHeapFree(zslGetGlobalHeap(), pointer, 0); }

void DeleteWaveMixerChannel(WAVE_MIXER_CHANNEL* channel) { delete channel; }
