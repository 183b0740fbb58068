# Builds for macOS on another system with LLVM: clang, ld64.lld and llvm-lipo against the headers
# and stubs of a macOS SDK. scripts/check-macos sets it up; by hand:
#   cmake -S . -B build/darwin -DCMAKE_TOOLCHAIN_FILE=cmake/darwin-cross.cmake \
#         -DMM_DARWIN_SYSROOT=<sdk laid out as usr/include, usr/lib, System/Library/Frameworks> \
#         -DMM_DARWIN_DEPENDENCIES=<prefix with the build's other dependencies for Darwin>
# LLVM_SUFFIX (for example -19) picks versioned tools; llvm-lipo must be on PATH as lipo, which the
# compiler driver calls to join the two architectures.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21)  # macOS 12
set(CMAKE_SYSTEM_PROCESSOR arm64)

set(MM_DARWIN_SYSROOT "" CACHE PATH "macOS SDK laid out as a sysroot")
set(MM_DARWIN_DEPENDENCIES "" CACHE PATH "Prefix of the other dependencies built for Darwin")
set(LLVM_SUFFIX "" CACHE STRING "Suffix of the LLVM tools' names")
set(MM_DARWIN_LINKER_FLAGS "" CACHE STRING "Further flags for every link")
# try_compile runs in a project of its own, which sees these only when passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MM_DARWIN_SYSROOT MM_DARWIN_DEPENDENCIES
     LLVM_SUFFIX MM_DARWIN_LINKER_FLAGS)

# Full paths: CMake looks up an Objective-C++ compiler's bare name differently.
find_program(MM_CLANG clang${LLVM_SUFFIX} REQUIRED)
find_program(MM_CLANGXX clang++${LLVM_SUFFIX} REQUIRED)
set(CMAKE_C_COMPILER ${MM_CLANG})
set(CMAKE_CXX_COMPILER ${MM_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${MM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET arm64-apple-macos12.0)
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos12.0)
set(CMAKE_OBJCXX_COMPILER_TARGET arm64-apple-macos12.0)
# Objects hold both architectures, and an archive of them needs Darwin's libtool to be indexed for
# each: ar would make one the linker cannot read.
find_program(MM_LIBTOOL llvm-libtool-darwin${LLVM_SUFFIX} REQUIRED)
foreach(language C CXX OBJCXX)
  set(CMAKE_${language}_CREATE_STATIC_LIBRARY "${MM_LIBTOOL} -static -o <TARGET> <OBJECTS>")
endforeach()
set(CMAKE_AR llvm-ar${LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib${LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool${LLVM_SUFFIX} CACHE FILEPATH "")

set(CMAKE_OSX_SYSROOT ${MM_DARWIN_SYSROOT})
set(CMAKE_OSX_DEPLOYMENT_TARGET 12.0 CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "")

# The SDK carries no C++ library headers: libc++'s come from the LLVM installation, as Apple's
# toolchain brings its own.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem /usr/lib/llvm${LLVM_SUFFIX}/include/c++/v1")
set(CMAKE_OBJCXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld ${MM_DARWIN_LINKER_FLAGS}")

set(CMAKE_FIND_ROOT_PATH ${MM_DARWIN_SYSROOT} ${MM_DARWIN_DEPENDENCIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
