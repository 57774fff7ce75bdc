# Every library the project uses comes from Debian 12's packages (scripts/install-deps.sh), except
# QuickJS, whose sources the same script places in third_party/quickjs.

find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

# Howard Hinnant's date with the system tz database.
find_library(DATE_TZ_LIBRARY NAMES date-tz REQUIRED)
add_library(tav_date_tz INTERFACE)
target_link_libraries(tav_date_tz INTERFACE ${DATE_TZ_LIBRARY})
target_compile_definitions(tav_date_tz INTERFACE USE_OS_TZDB=1 HAS_REMOTE_API=0)
add_library(tav::date ALIAS tav_date_tz)

# Boost.Outcome, Asio and Beast are header-only here; Asio is used with its own thread support.
add_library(tav_boost INTERFACE)
target_link_libraries(tav_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(tav_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
# Clang keeps the address of a thread-local variable across a coroutine's suspension, so a coroutine
# resumed on another thread of the runtime reads the first thread's Asio frame cache and corrupts it.
# Asio then reaches its thread-local state through pthread keys, which clang cannot cache.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(tav_boost INTERFACE BOOST_ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)
endif()
add_library(tav::boost ALIAS tav_boost)
