#include "payload.h"

#include "diagnostics/diagnostics.h"

attached_data_view attached = {nullptr, 0};

void set_attached_data(const unsigned char* data, std::uint64_t length) {
    attached.data = data;
    attached.length = length;
}

void check_attached_header() {
    // The packer never makes attached data shorter than its header and
    // trailer, but a test or a damaged build may; a short array counts as a
    // missing header rather than being read past its end.
    if (attached.length < payload_format::header_size) {
        exit_with_message(message_header_missing);
    }
    for (std::size_t i = 0; i < payload_format::header_size; ++i) {
        if (attached.data[i] != payload_format::header[i]) {
            exit_with_message(message_header_missing);
        }
    }
}
