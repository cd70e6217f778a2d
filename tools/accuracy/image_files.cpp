/*
 * Loads an 8-bit greyscale picture from a BMP or binary PGM file into a GreyImage whose rows run
 * top to bottom, crops or pads it to a centred square, and writes square grey pixels back out as
 * PGM. read_grey_image reads the whole file into memory and picks the decoder from the first two
 * bytes. Each decoder checks its header and sizes against the file length before copying pixels,
 * and reports a short reason through the error string. to_square and write_pgm take the decoded
 * image onward without touching the source file again.
 */
#include "image_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace accuracy {
namespace {

// Little-endian reads at a byte offset, as BMP headers store them; bytes 36 04 00 00 give 0x436 =
// 1078. The caller keeps at + 3 inside the buffer, and the 54-byte check in read_bmp covers every
// header field read.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

bool read_bmp(const std::vector<uint8_t>& file, GreyImage& image, std::string& error) {
    if (file.size() < 54) return error = "BMP header cut short", false;
    // Header fields at their BMP offsets: 10 is the pixel-data start, 18 the width, 22 the height
    // (negative when rows are stored top-down), 28 the bits per pixel, 30 the compression and 46
    // the number of palette colours used, where 0 means all of them.
    const uint32_t dataOffset = le32(file, 10);
    const int32_t width = static_cast<int32_t>(le32(file, 18));
    const int32_t height = static_cast<int32_t>(le32(file, 22));
    if (le16(file, 28) != 8 || le32(file, 30) != 0) return error = "not an uncompressed 8-bit BMP", false;
    if (width <= 0 || width > 8192 || height == 0 || height > 8192 || height < -8192)
        return error = "bad BMP size", false;
    const size_t rows = static_cast<size_t>(height < 0 ? -height : height);
    // Each stored row is padded to a multiple of 4 bytes: width 13 gives stride 16, and only the
    // first 13 bytes of each row are read.
    const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
    if (dataOffset > file.size() || file.size() - dataOffset < stride * rows)
        return error = "BMP pixel data cut short", false;
    // The palette maps indexes to grey; files written by scanners use the identity grey ramp.
    std::vector<uint8_t> grey(256);
    const uint32_t paletteEntries = le32(file, 46) == 0 ? 256 : std::min<uint32_t>(256, le32(file, 46));
    for (uint32_t i = 0; i < 256; ++i) {
        const size_t at = 54 + 4 * static_cast<size_t>(i);
        // Palette entries are 4 bytes (blue, green, red, reserved) starting at offset 54, and the
        // green byte is taken as the grey level. An index beyond the colours in use, or an entry
        // that is not wholly before the pixel data, keeps the identity value, so a file without a
        // palette still maps i to i.
        grey[i] = (i < paletteEntries && at + 2 < dataOffset) ? file[at + 1] : static_cast<uint8_t>(i);
    }
    image.width = width;
    image.height = static_cast<int>(rows);
    image.pixels.resize(static_cast<size_t>(width) * rows);
    for (size_t r = 0; r < rows; ++r) {
        const size_t storedRow = height > 0 ? rows - 1 - r : r;  // bottom-up unless the height is negative
        const uint8_t* src = file.data() + dataOffset + storedRow * stride;
        for (size_t c = 0; c < static_cast<size_t>(width); ++c)
            image.pixels[r * static_cast<size_t>(width) + c] = grey[src[c]];
    }
    return true;
}

bool read_pgm(const std::vector<uint8_t>& file, GreyImage& image, std::string& error) {
    // Only the first 256 bytes are parsed as text, so the whole header, comments included, has to
    // fit there.
    std::string header(file.begin(),
                       file.begin() + static_cast<ptrdiff_t>(std::min<size_t>(file.size(), 256)));
    std::istringstream in(header);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    // A comment line starting with '#' may sit between any two header fields; the whitespace
    // around it is skipped.
    const auto skip_comments = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string line;
            std::getline(in, line);
            in >> std::ws;
        }
    };
    in >> magic;
    skip_comments();
    in >> width;
    skip_comments();
    in >> height;
    skip_comments();
    in >> maxval;
    if (magic != "P5" || !in || maxval != 255 || width <= 0 || height <= 0 || width > 8192 || height > 8192) {
        return error = "not an 8-bit binary PGM", false;
    }
    // tellg stands just after the maxval digits, and the +1 passes the single whitespace byte that
    // ends the header. For the header P5, newline, 4 4, newline, 255, newline, tellg is 10 and the
    // pixels start at byte 11.
    const size_t start = static_cast<size_t>(in.tellg()) + 1;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (file.size() < start + bytes) return error = "PGM pixel data cut short", false;
    image.width = width;
    image.height = height;
    image.pixels.assign(file.begin() + static_cast<ptrdiff_t>(start),
                        file.begin() + static_cast<ptrdiff_t>(start + bytes));
    return true;
}

}  // namespace

bool read_grey_image(const std::string& path, GreyImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return error = "cannot open", false;
    // Reads the whole file so that the decoders can index straight into this buffer.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return read_bmp(file, image, error);
    if (file.size() >= 2 && file[0] == 'P' && file[1] == '5') return read_pgm(file, image, error);
    return error = "neither BMP nor PGM", false;
}

std::vector<uint8_t> to_square(const GreyImage& image, int side) {
    std::vector<uint8_t> out(static_cast<size_t>(side) * static_cast<size_t>(side), 255);
    // The offsets centre the square, and a negative offset means the image is smaller on that
    // axis. Height 300 with side 256 gives offR 22, so source rows 22 to 277 are kept. Height 200
    // gives offR -28, so output rows 0 to 27 stay 255 and output row 28 takes source row 0.
    const int offR = (image.height - side) / 2, offC = (image.width - side) / 2;
    for (int r = 0; r < side; ++r) {
        const int sr = r + offR;
        if (sr < 0 || sr >= image.height) continue;
        for (int c = 0; c < side; ++c) {
            const int sc = c + offC;
            if (sc >= 0 && sc < image.width)
                out[static_cast<size_t>(r) * side + c] =
                    image.pixels[static_cast<size_t>(sr) * image.width + sc];
        }
    }
    return out;
}

bool write_pgm(const std::string& path, const uint8_t* pixels, int side) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << side << " " << side << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels), static_cast<std::streamsize>(side) * side);
    // Returns false when the file could not be opened or a write failed, since either one leaves
    // the stream failed.
    return static_cast<bool>(out);
}

}  // namespace accuracy
