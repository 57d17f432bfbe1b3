# TAVRIN_SOURCE_DATE_EPOCH: the one time written into the packages (the
# MSIs' file and summary times, the store zips' member times), so that the
# same sources give the same bytes. SOURCE_DATE_EPOCH when set (the
# reproducible-builds convention), else the time of the checked-out commit,
# else 1980-01-01, the earliest time a zip or a cabinet can hold.
if(DEFINED TAVRIN_SOURCE_DATE_EPOCH)
  return()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TAVRIN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(TAVRIN_SOURCE_DATE_EPOCH 315532800)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/.." OUTPUT_VARIABLE commit_time
      RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(TAVRIN_SOURCE_DATE_EPOCH "${commit_time}")
    endif()
  endif()
endif()
if(NOT TAVRIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH \"${TAVRIN_SOURCE_DATE_EPOCH}\" is not a number of seconds")
endif()
