# Fills a test program's own folder with symbolic links to the build's libraries and the fake
# plug-in variants (the device plug-ins themselves are left out: the tests point them at a
# variant), so the program loads the SDK from that folder and the SDK finds the fakes there.
foreach(dir ${SOURCE_DIRS})
  file(GLOB libs "${dir}/*.so" "${dir}/*.so.*")
  foreach(lib ${libs})
    get_filename_component(name ${lib} NAME)
    if(NOT name MATCHES "^ZKR_(USB|DRN)64\\.so$" AND NOT EXISTS "${TARGET_DIR}/${name}")
      file(CREATE_LINK ${lib} "${TARGET_DIR}/${name}" SYMBOLIC)
    endif()
  endforeach()
endforeach()
foreach(plugin ZKR_USB64.so ZKR_DRN64.so)
  if(NOT EXISTS "${TARGET_DIR}/${plugin}" AND NOT IS_SYMLINK "${TARGET_DIR}/${plugin}")
    file(CREATE_LINK "${TARGET_DIR}/fake_plugin.so" "${TARGET_DIR}/${plugin}" SYMBOLIC)
  endif()
endforeach()
