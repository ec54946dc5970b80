// The system raster codecs' decoder and encoder, as the registries name them.
#pragma once
#include "common/mirelgl/media/mgl_gdiplus_image_decoder.h"
#include "common/mirelgl/media/mgl_gdiplus_image_encoder.h"
