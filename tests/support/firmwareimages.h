#pragma once

// The synthetic firmware images that test programs carry (tests/firmware.cmake):
// dormikon_1_2.bin 3.1, dormikon_3_4.bin 4.2, dormikon_5_6.bin 5.3 and
// dormikon_7.bin 7.4, versions in their last two bytes. Only programs that
// link both image sets may call useImages.

namespace TestSupport {

enum class ImageSet { Good, WrongSize, None };

// Registers exactly one of the compiled-in image sets, or none at all (which
// is what a build without images looks like to the program).
void useImages(ImageSet set);

} // namespace TestSupport
