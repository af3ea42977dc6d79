# Compiler settings of the two builds.
if(WIN32)
  # The product: small, static, GUI subsystem. No -fdata-sections: with it, mingw's GCC puts
  # zero-initialised buffers in .data, where they take room in the file.
  add_compile_options(-Os -ffunction-sections -Wall -Wextra)
  # Link-time optimisation keeps launcher.exe within 32 KiB; the libraries' objects stay fat,
  # so that the tests link them as plain code.
  # No guarded statics: a thread-safe guard brings in libstdc++'s exception machinery (150 KiB),
  # and the statics that we have hold entry points that every thread would resolve alike.
  set(ORVEX_PRODUCT_FLAGS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-threadsafe-statics -flto
    -ffat-lto-objects)
  set(ORVEX_LINK_FLAGS -static -s -Wl,--gc-sections -mwindows -flto)
else()
  add_compile_options(-g -O1 -Wall -Wextra -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  if(ORVEX_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  set(ORVEX_PRODUCT_FLAGS -fno-exceptions)
  set(ORVEX_LINK_FLAGS)
endif()
