# Warnings and sanitizers for every target of ours (the file is included before
# any target is declared). Flags are set per compiler: an MSVC build gets none of
# GCC's options and keeps its own warning level.
#
#   ORVANE_WERROR=ON                  warnings stop the build (scripts/setup.sh and CI)
#   ORVANE_SANITIZE=address,undefined AddressSanitizer + UndefinedBehaviorSanitizer
#   ORVANE_SANITIZE=thread            ThreadSanitizer (not combinable with address)
option(ORVANE_WERROR "Treat compiler warnings as errors (GCC and Clang)" OFF)
set(ORVANE_SANITIZE "" CACHE STRING
    "Comma-separated -fsanitize= list, e.g. address,undefined or thread (GCC and Clang); empty for none")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(-Wall -Wextra)
    if(ORVANE_WERROR)
        add_compile_options(-Werror)
    endif()
    if(ORVANE_SANITIZE)
        # No recovery: a report ends the test with a failure instead of a line
        # in a log that nobody reads.
        add_compile_options(-fsanitize=${ORVANE_SANITIZE} -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
        add_link_options(-fsanitize=${ORVANE_SANITIZE})
    endif()
elseif(ORVANE_SANITIZE)
    message(FATAL_ERROR "ORVANE_SANITIZE is supported with GCC and Clang only")
endif()
