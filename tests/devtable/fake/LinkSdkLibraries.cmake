# Puts a symbolic link to every library of the build folder into the fake plug-in folder (except
# the device plug-ins, which the fake replaces), so a program there loads the SDK from that folder.
file(GLOB libs "${SOURCE_DIR}/*.so" "${SOURCE_DIR}/*.so.*")
foreach(lib ${libs})
  get_filename_component(name ${lib} NAME)
  if(NOT name MATCHES "^ZKR_(USB|DRN)64\\.so$" AND NOT EXISTS "${TARGET_DIR}/${name}")
    file(CREATE_LINK ${lib} "${TARGET_DIR}/${name}" SYMBOLIC)
  endif()
endforeach()
