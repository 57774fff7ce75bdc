# The Windows build's libraries. Debian has no mingw builds of Boost, fmt, spdlog, nlohmann-json,
# date or GoogleTest, but all of them are headers (GoogleTest comes as sources): the cross build
# reads them from the host's /usr/include through a folder of links that holds just them, so that no
# glibc header is ever found. ICU, OpenSSL and RE2 have no mingw builds: what stands on them is left
# out of this build, or served by a Windows facility (BCrypt for hashing and random bytes).
find_package(Threads REQUIRED)

set(host_headers "${PROJECT_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(folder boost nlohmann fmt spdlog date gtest gmock)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps.sh first")
  endif()
  file(CREATE_LINK "/usr/include/${folder}" "${host_headers}/${folder}" SYMBOLIC)
endforeach()

add_library(tav_host_headers INTERFACE)
target_include_directories(tav_host_headers SYSTEM INTERFACE "${host_headers}")

add_library(nlohmann_json INTERFACE)
target_link_libraries(nlohmann_json INTERFACE tav_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from the sources Debian ships for this purpose.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(part gtest gtest_main gmock gmock_main)
  target_compile_options(${part} PRIVATE -w)
  if(NOT TARGET GTest::${part})
    add_library(GTest::${part} ALIAS ${part})
  endif()
endforeach()

# Every program is linked statically, so wine (and a Windows machine) runs it without the mingw
# runtime DLLs beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 is the oldest system the agent supports; Asio needs at least Windows 7's API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 UNICODE _UNICODE
                        WIN32_LEAN_AND_MEAN NOMINMAX)

add_subdirectory(third_party/fmt_spdlog)
target_link_libraries(tav_fmt PUBLIC tav_host_headers)

add_library(tav_date INTERFACE)
target_link_libraries(tav_date INTERFACE tav_host_headers)
add_library(tav::date ALIAS tav_date)

add_library(tav_boost INTERFACE)
target_link_libraries(tav_boost INTERFACE tav_host_headers Threads::Threads ws2_32 mswsock)
target_compile_definitions(tav_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
add_library(tav::boost ALIAS tav_boost)
