# Compiler flags shared by every target of the project.

add_compile_options(-Wall -Wextra -Wpedantic)
if(QS_WERROR)
  add_compile_options(-Werror)
endif()

# GCC 12 reports Asio's coroutine frame allocator (its own operator new and
# delete) as mismatched; the pairing is right.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-mismatched-new-delete)
endif()

# Boost 1.74's asio/awaitable.hpp uses std::exchange without <utility>.
add_compile_options("SHELL:-include utility")

# Asio and Beast are compiled once, in platform/asio/asio_impl.cpp.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endif()

# Source paths recorded in log lines are relative to the source tree.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")

set(QS_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread | empty")
# Builds without sanitizers (the packaged one among them) get Debian's
# hardening: checked string and memory functions where optimised, stack
# protection, and a read-only relocation table bound at start.
if(NOT QS_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
# Each function and object in a section of its own, for the linker to drop
# what nothing uses (the service's link does, src/CMakeLists.txt). With the
# static archives, every program takes the C++ runtime in too.
if(NOT QS_SANITIZE)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()
if(QS_STATIC_LIBS AND NOT QS_SANITIZE)
  add_link_options(-static-libstdc++ -static-libgcc LINKER:--gc-sections LINKER:--as-needed)
endif()
if(QS_SANITIZE)
  # Line tables are all a sanitizer's report needs, and cost a fifth less
  # compile time than full debug information.
  add_compile_options(-fsanitize=${QS_SANITIZE} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${QS_SANITIZE})
  if(QS_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's fences are reported at compile time; the run-time checks stay.
    add_compile_options(-Wno-tsan)
  endif()
  if(QS_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang 14 cannot emit the function-type check for coroutine frames.
      add_compile_options(-fno-sanitize=function)
    endif()
  endif()
endif()
