// Writes the synthetic firmware images that the firmware tests and benchmark
// carry instead of real ones: a fixed pattern that differs from chunk to
// chunk and from image to image, with the image's version in its last two
// bytes (major, then minor).
//
// Usage: makeimages OUTPUT_FOLDER [--wrong-size]
// With --wrong-size every image is one byte off its expected size (the
// first one byte longer, the others one byte shorter).

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Image
{
    const char *name;
    int size;
    unsigned char major;
    unsigned char minor;
    unsigned seed;
};

const Image images[] = {
        {"dormikon_1_2.bin", 32768, 3, 1, 11},
        {"dormikon_3_4.bin", 65536, 4, 2, 23},
        {"dormikon_5_6.bin", 65536, 5, 3, 37},
        {"dormikon_7.bin", 65536, 7, 4, 41},
};

unsigned char patternByte(unsigned offset, unsigned seed)
{
    const unsigned chunk = offset >> 8;
    return static_cast<unsigned char>((offset * 131u + chunk * 7u + seed * 29u) ^ (offset >> 3));
}

} // namespace

int main(int argc, char *argv[])
{
    const bool wrongSize = argc == 3 && std::string(argv[2]) == "--wrong-size";
    if (argc != 2 && !wrongSize) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [--wrong-size]\n", argv[0]);
        return 2;
    }
    for (const Image &image : images) {
        int size = image.size;
        if (wrongSize)
            size += &image == &images[0] ? 1 : -1;
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            bytes[static_cast<size_t>(i)] = patternByte(static_cast<unsigned>(i), image.seed);
        bytes[bytes.size() - 2] = image.major;
        bytes[bytes.size() - 1] = image.minor;

        const std::string path = std::string(argv[1]) + "/" + image.name;
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::perror(path.c_str());
            return 1;
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "%s: write failed\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
