# The manual's start page as the package installs it: the installed program's
# quick start and settings folder in place of the portable folder's.
#   cmake -DIN=Velmora.htm -DOUT=installed/Velmora.htm [-DCHECK=ON] -P installed-manual.cmake
# CHECK: fails unless the page written speaks of the installed program only.
file(READ "${IN}" page)
string(FIND "${page}" "<!-- portable:" portable_start)
string(FIND "${page}" "<!-- /portable -->" portable_end)
string(FIND "${page}" "<!-- installed:" installed_start)
string(FIND "${page}" ":installed -->" installed_end)
if(portable_start LESS 0 OR portable_end LESS portable_start OR installed_start LESS portable_end
   OR installed_end LESS installed_start)
  message(FATAL_ERROR "${IN}: the portable and installed marks are missing or out of order")
endif()
string(LENGTH "<!-- installed:" mark)
math(EXPR text_start "${installed_start} + ${mark}")
math(EXPR text_length "${installed_end} - ${text_start}")
string(SUBSTRING "${page}" ${text_start} ${text_length} installed)
string(REPLACE "&#45;" "-" installed "${installed}")  # "--" cannot stand in a comment
string(SUBSTRING "${page}" 0 ${portable_start} before)
string(LENGTH ":installed -->" mark)
math(EXPR after_start "${installed_end} + ${mark}")
string(SUBSTRING "${page}" ${after_start} -1 after)
set(result "${before}${installed}${after}")
file(WRITE "${OUT}" "${result}")
if(CHECK)
  foreach(portable_word "./Velmora" "beside the program" "VelmoraCfg/Velmora.stp</tt> beside" "<!--")
    string(FIND "${result}" "${portable_word}" at)
    if(NOT at LESS 0)
      message(FATAL_ERROR "${OUT}: the installed manual still says \"${portable_word}\"")
    endif()
  endforeach()
  foreach(installed_word "<pre>velmora --simulate</pre>" "<pre>velmora -usb</pre>" "~/.config/Velmora/Velmora.stp"
                         "/etc/velmora/Velmora.stp" "<h2>Where the files are</h2>")
    string(FIND "${result}" "${installed_word}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${OUT}: the installed manual does not say \"${installed_word}\"")
    endif()
  endforeach()
endif()
