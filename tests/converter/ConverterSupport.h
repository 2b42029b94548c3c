// Helpers of the converter tests: pictures made in memory, files read whole, and the
// reentrant interface's objects held in owning pointers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qelv/converter.h"

namespace qelv::test {

struct SettingsDeleter {
    void operator()(qelv_settings* s) const { qelv_settings_free(s); }
};
struct ConverterDeleter {
    void operator()(qelv_converter* c) const { qelv_converter_free(c); }
};
struct ResultDeleter {
    void operator()(qelv_result* r) const { qelv_result_free(r); }
};
using Settings = std::unique_ptr<qelv_settings, SettingsDeleter>;
using Converter = std::unique_ptr<qelv_converter, ConverterDeleter>;
using Result = std::unique_ptr<qelv_result, ResultDeleter>;

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packed RGB, top row first: every pixel an independent random colour.
inline std::vector<std::uint8_t> noisePixels(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (auto& byte : rgb) byte = static_cast<std::uint8_t>(random() & 0xff);
    return rgb;
}

// The document of result in format, through the memory writer; empty on failure.
inline std::string inMemory(qelv_result* result, int format, const char* title) {
    char* data = nullptr;
    size_t size = 0;
    if (qelv_result_write_memory(result, format, title, &data, &size) != QELV_OK) return {};
    std::string text(data, size);
    qelv_buffer_free(data);
    return text;
}

}  // namespace qelv::test
