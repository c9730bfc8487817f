// The one translation unit that compiles the stb_image decoder into libGfxCore.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
