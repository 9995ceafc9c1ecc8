# Every dependency is a Debian package (see scripts/install-deps.sh).

# The libraries whose Debian packages ship a static archive (protobuf,
# OpenSSL, zlib, zstd, libyaml) and the C++ runtime can be linked into the
# programs: only the parts a program uses are then in it, and the resident
# size of the service falls (bench/run.sh). glibc, fmt and simdjson stay
# shared.
if(QS_STATIC_LIBS)
  set(Protobuf_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
if(QS_STATIC_LIBS)
  find_library(QS_YAML_ARCHIVE NAMES libyaml.a REQUIRED)
  add_library(qs_yaml_c STATIC IMPORTED)
  set_target_properties(qs_yaml_c PROPERTIES IMPORTED_LOCATION "${QS_YAML_ARCHIVE}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${YAML_INCLUDE_DIRS}")
else()
  add_library(qs_yaml_c ALIAS PkgConfig::YAML)
endif()
find_package(Protobuf 3.21 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(zstd REQUIRED)
if(QS_STATIC_LIBS)
  add_library(qs_zstd ALIAS zstd::libzstd_static)
else()
  add_library(qs_zstd ALIAS zstd::libzstd_shared)
endif()
find_package(simdjson 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
