// REST resources of the session layer, in the web server's shape.
#pragma once

// "/api/v1/sessions": GET (filters from the query) and DELETE.
void sessions_api_register();
