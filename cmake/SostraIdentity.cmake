# The product's identity as its code and tests see it, in the generated SostraIdentity.h: the
# company's and the product's names (SOSTRA_COMPANY and SOSTRA_PRODUCT), the slug that names the
# product to the maker's services, the settings folder every instance shares, and the versions of
# the welcome and consent texts. SostraKit (plugin/) passes them to each kit object through its Config.

if(NOT SOSTRA_COMPANY OR NOT SOSTRA_PRODUCT OR NOT TARGET Sostra)
    message(FATAL_ERROR "SostraIdentity.cmake comes after SostraProduct.cmake, which names the product and declares the plug-in")
endif()

string(TOLOWER "${SOSTRA_PRODUCT}" SOSTRA_PRODUCT_SLUG)

# A new version of either text asks every user again: the welcome shows once per welcome version,
# and consent counts only for the consent version it was given to.
set(SOSTRA_WELCOME_VERSION "2026-07-10")
set(SOSTRA_CONSENT_VERSION "2026-07-10")

configure_file("${PROJECT_SOURCE_DIR}/plugin/SostraIdentity.h.in" "${PROJECT_BINARY_DIR}/generated/SostraIdentity.h" @ONLY)
target_include_directories(Sostra PUBLIC "${PROJECT_BINARY_DIR}/generated")
