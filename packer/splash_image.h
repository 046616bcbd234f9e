// The splash image: a PNG or BMP file, decoded at pack time into the bitmap
// that the launcher shows as it is (payload_format's splash image).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Decodes bytes, a PNG or BMP image of 1 to splash_largest_side pixels each
// way, into the splash resource: the header, then the pixels bottom-up as
// blue, green, red and alpha, the colours premultiplied by alpha (rounded to
// the nearest value). An image without alpha is opaque. Returns false
// otherwise, with dib as it was and reason completing a sentence that names
// the file: "not a PNG or BMP image that can be decoded" (also one damaged,
// cut short or of a kind the decoder does not take), or "is 1500x200
// pixels; a splash image is at most 1024 each way".
bool decode_splash_image(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& dib,
                         std::string& reason);

// Reads file and decodes it (decode_splash_image). Returns false otherwise
// with one line in error: "FILE: cannot read: REASON", or the file, a colon
// and the reason decode_splash_image gave.
bool read_splash_image(const std::filesystem::path& file, std::vector<unsigned char>& dib, std::string& error);
