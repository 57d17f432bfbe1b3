// Whether the test program is built with AddressSanitizer: TAVRIN_SANITIZED
// is 1 then, else 0. Such a build keeps its own heap and reserves far more
// address space than real runs need.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_SANITIZED 1
#endif
#endif
#ifndef TAVRIN_SANITIZED
#define TAVRIN_SANITIZED 0
#endif
