// Base64 with the standard alphabet and "=" padding. The decoders differ
// only in what they make of the unusual: which one a caller wants follows
// from where its text comes from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A CR LF after every LineLength characters when LineLength > 0.
std::string Base64Encode(std::string_view Data, int LineLength = 0);

// Text that may have gone through form decoding: a blank is read as the "+"
// it was; characters outside the alphabet are skipped; an incomplete last
// group counts only when "=" ends it (without it the text was cut short).
std::string Base64DecodeFormText(std::string_view Text);

// Text from a peer that may leave out the padding: characters outside the
// alphabet are skipped, "=" ends the data, and an incomplete last group
// counts whether or not "=" follows it.
std::string Base64DecodeUnpadded(std::string_view Text);
